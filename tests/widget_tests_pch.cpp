// Anchors the precompiled header that the widget test programs share.
