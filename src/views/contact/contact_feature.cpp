/*
 * Builds the contact page, with copyable email and phone fields, session buttons and an FAQ that
 * is loaded on demand into a searchable dialog. A click on the FAQ button reuses an open dialog or
 * the entries already loaded, and otherwise starts a detached thread that fetches them. The thread
 * posts its outcome through the mailbox to one of two handlers, which touch the widgets. A request
 * id ties each outcome to the load that asked for it, so that resetting the caches makes an older
 * answer void.
 */
#include "views/contact/contact_feature.hpp"

#include <QFont>
#include <QFontMetrics>
#include <QFrame>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBlockFormat>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextEdit>
#include <QVBoxLayout>
#include <thread>

#include "app/dialogs.hpp"
#include "app/error_policy.hpp"
#include "app/clipboard.hpp"
#include "app/ignore_failure.hpp"
#include "app/tab_context.hpp"
#include "app/theme_colors.hpp"
#include "config/tunables.hpp"
#include "core/ui_mailbox.hpp"
#include "services/errors.hpp"
#include "services/text.hpp"
#include "views/shared/notebook_tab.hpp"

namespace corvane {

namespace {

constexpr const char* kFaqTitle = "FAQ";
constexpr const char* kNoConnectionNote =
    "The FAQ could not be loaded: the service backend cannot be reached. Check the internet connection and try "
    "again.";

// The FAQ's accent colours, shaded where the text box's background would
// swallow them (a dark desktop).
QTextCharFormat char_format(const std::string& style, const QFont& base, const QColor& background) {
  // A style not listed here keeps the base font and the default text colour.
  QTextCharFormat f;
  QFont font = base;
  if (style == "section") {
    font.setBold(true);
    font.setPointSize(11);
  } else if (style == "question") {
    font.setBold(true);
    font.setPointSize(11);
    f.setForeground(readable_on(QColor(QStringLiteral("#375a7f")), background));
  } else if (style == "answer") {
    font.setPointSize(10);
  } else if (style == "empty") {
    font.setItalic(true);
    font.setPointSize(10);
    f.setForeground(readable_on(QColor(QStringLiteral("#666666")), background));
  }
  f.setFont(font);
  return f;
}

}  // namespace

// ---- FAQ dialog -------------------------------------------------------------------------

FaqDialog::FaqDialog(QWidget* parent, std::vector<FaqEntry> entries, const std::optional<std::string>& last_updated)
    : QDialog(parent), entries_(std::move(entries)) {
  setObjectName(QStringLiteral("faq_dialog"));
  setWindowTitle(QStringLiteral("Frequently Asked Questions"));
  // Closing destroys the dialog, so code that keeps a pointer to it must test that pointer before
  // each use.
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowModality(Qt::ApplicationModal);  // takes all input while open; Escape closes it

  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  root->setSpacing(0);

  auto* header = new QHBoxLayout();
  header->setContentsMargins(16, 12, 16, 0);
  header->addWidget(new QLabel(QStringLiteral("Search:"), this));
  ent_search = new QLineEdit(this);
  ent_search->setObjectName(QStringLiteral("faq_search"));
  ent_search->setMinimumWidth(QFontMetrics(ent_search->font()).averageCharWidth() * 40);
  header->addWidget(ent_search, 1);
  // The label is created only when the load gave a date; without one the search field and the
  // Clear button sit side by side.
  if (last_updated) {
    lbl_updated = new QLabel(QString::fromStdString("Updated " + *last_updated), this);
    lbl_updated->setObjectName(QStringLiteral("faq_updated"));
    header->addWidget(lbl_updated);
  }
  btn_clear = new QPushButton(QStringLiteral("Clear"), this);
  header->addWidget(btn_clear);
  root->addLayout(header);

  auto* line_box = new QVBoxLayout();
  line_box->setContentsMargins(16, 12, 16, 0);
  auto* line = new QFrame(this);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  line_box->addWidget(line);
  root->addLayout(line_box);

  auto* body = new QVBoxLayout();
  body->setContentsMargins(16, 12, 16, 16);
  txt_body = new QTextEdit(this);
  txt_body->setObjectName(QStringLiteral("faq_text"));
  txt_body->setReadOnly(true);
  txt_body->setLineWrapMode(QTextEdit::WidgetWidth);
  const QFontMetrics metrics(txt_body->font());
  txt_body->setMinimumSize(metrics.averageCharWidth() * 80, metrics.lineSpacing() * 24);
  body->addWidget(txt_body, 1);
  root->addLayout(body, 1);

  // The text is drawn again on each edit of the search field. Clear needs no call to render of its
  // own: emptying the field emits textChanged.
  QObject::connect(ent_search, &QLineEdit::textChanged, this,
                   [this](const QString& text) { render(text.toStdString()); });
  QObject::connect(btn_clear, &QPushButton::clicked, ent_search, &QLineEdit::clear);
  // Drawn once by hand, as a field that starts out empty emits no change.
  render("");
  ent_search->setFocus();
}

// Throws the shown text away and writes it again from the entries that match the search. entries_
// itself is left whole, so a shorter search brings entries back.
void FaqDialog::render(const std::string& search) {
  txt_body->clear();
  QTextCursor cursor(txt_body->document());
  const QFont base = txt_body->font();
  // Each line is a block of its own, which takes the format of the piece
  // that writes its text: every line of an answer is indented, and the
  // question after an answer is not.
  bool block_empty = true;
  for (const FaqTextPiece& piece : render_faq(search_faq(entries_, search))) {
    QTextBlockFormat block;
    if (piece.style == "answer") block.setLeftMargin(12);
    const QTextCharFormat chars = char_format(piece.style, base, txt_body->palette().color(QPalette::Base));
    std::size_t start = 0;
    // Splits the piece at its newlines, keeping empty lines. "Q\n" gives "Q" and then an empty
    // rest at start 2, which equals the size; that last pass gives the new block this piece's
    // format, and block_empty stays true so that the next piece can set its own.
    while (start <= piece.text.size()) {
      const std::size_t end = piece.text.find('\n', start);
      const std::string line = piece.text.substr(start, end == std::string::npos ? std::string::npos : end - start);
      // Only an empty block takes the format; a piece that continues a line already begun must not
      // change that line's indent.
      if (block_empty) cursor.setBlockFormat(block);
      if (!line.empty()) {
        cursor.insertText(QString::fromStdString(line), chars);
        block_empty = false;
      }
      if (end == std::string::npos) break;
      cursor.insertBlock(block, chars);
      block_empty = true;
      start = end + 1;
    }
  }
  txt_body->setReadOnly(true);
  // Goes back to the top, so that a new search shows its first match and not the old scroll
  // position.
  txt_body->moveCursor(QTextCursor::Start);
  txt_body->verticalScrollBar()->setValue(0);
}

// ---- Page ----------------------------------------------------------------------------------

ContactFeature::ContactFeature(TabContext& owner)
    : app(owner),
      var_email(tunables().settings.support_email),
      var_phone(tunables().settings.support_phone),
      mailbox_(UiMailbox::create()) {}

// The loader thread is detached and may outlive the page, and the callbacks it posts carry a bare
// `this`; the mailbox therefore has to be closed before the page goes.
ContactFeature::~ContactFeature() { mailbox_->close(); }

void ContactFeature::build(QWidget* parent) {
  if (parent == nullptr) return;
  // Read again at each build, so that the fields show the present settings. The copy buttons use
  // these same two strings, which keeps the copied text equal to the shown one.
  var_email = tunables().settings.support_email;
  var_phone = tunables().settings.support_phone;
  QVBoxLayout* outer = tab_layout(parent);

  auto* frame = new QFrame(parent);
  frame->setObjectName(QStringLiteral("frm_contact"));
  frm_root = frame;
  if (outer != nullptr) {
    outer->setContentsMargins(6, 6, 6, 6);
    outer->addWidget(frame, 1);
  }
  auto* grid = new QGridLayout(frame);
  grid->setContentsMargins(12, 10, 12, 10);
  grid->setColumnStretch(0, 1);

  auto* heading = new QLabel(QStringLiteral("Contact Us"), frame);
  QFont heading_font = heading->font();
  heading_font.setBold(true);
  heading_font.setPointSize(13);
  heading->setFont(heading_font);
  grid->addWidget(heading, 0, 0, Qt::AlignLeft);
  grid->setRowMinimumHeight(1, 6);

  auto* details = new QWidget(frame);
  auto* rows = new QGridLayout(details);
  rows->setContentsMargins(0, 0, 0, 0);
  rows->setHorizontalSpacing(8);
  rows->setVerticalSpacing(8);
  // Makes one read-only field with its copy button and hands both out through the QPointer
  // references, which turn null when the widgets are destroyed.
  auto add_row = [&](int row, const std::string& value, QPointer<QLineEdit>& entry, QPointer<QPushButton>& button,
                     const char* button_text, const char* name) {
    auto* e = new QLineEdit(QString::fromStdString(value), details);
    e->setObjectName(QString::fromUtf8(name));
    e->setReadOnly(true);
    e->setMinimumWidth(QFontMetrics(e->font()).averageCharWidth() * 40);
    app._bind_entry_context_menu(e);
    auto* b = new QPushButton(QString::fromUtf8(button_text), details);
    rows->addWidget(e, row, 0);
    rows->addWidget(b, row, 1);
    entry = e;
    button = b;
  };
  add_row(0, var_email, ent_email, btn_copy_email, "Copy Email", "ent_email");
  add_row(1, var_phone, ent_phone, btn_copy_phone, "Copy Phone", "ent_phone");
  // An empty third column takes the spare width, which keeps the buttons next to their fields.
  rows->setColumnStretch(2, 1);
  grid->addWidget(details, 2, 0);
  grid->setRowMinimumHeight(3, 16);

  auto* faq_row = new QHBoxLayout();
  btn_faq = new QPushButton(QStringLiteral("View FAQ"), frame);
  faq_row->addWidget(btn_faq, 0, Qt::AlignLeft);
  lbl_faq_note = new QLabel(frame);
  lbl_faq_note->setObjectName(QStringLiteral("lbl_faq_note"));
  lbl_faq_note->setWordWrap(true);
  lbl_faq_note->setStyleSheet(
      QStringLiteral("color: %1;").arg(readable_on(QColor("#8a1c1c"), frame->palette().color(QPalette::Window)).name()));
  // Stays hidden until set_faq_note has a text to show.
  lbl_faq_note->hide();
  faq_row->addWidget(lbl_faq_note, 1);
  grid->addLayout(faq_row, 4, 0);

  grid->setRowStretch(5, 1);  // the empty row that takes the remaining height
  grid->setRowMinimumHeight(6, 24);
  auto* session_row = new QHBoxLayout();
  session_row->setSpacing(8);
  session_row->addStretch(1);
  btn_reconnect = new QPushButton(QStringLiteral("Reconnect"), frame);
  btn_sign_out = new QPushButton(QStringLiteral("Sign out"), frame);
  session_row->addWidget(btn_reconnect);
  session_row->addWidget(btn_sign_out);
  grid->addLayout(session_row, 7, 0);

  // The frame is the context of these connections, so they end with it and a rebuilt page does not
  // answer a click twice.
  QObject::connect(btn_copy_email, &QPushButton::clicked, frame, [this] { copy_contact_email(); });
  QObject::connect(btn_copy_phone, &QPushButton::clicked, frame, [this] { copy_contact_phone(); });
  QObject::connect(btn_faq, &QPushButton::clicked, frame, [this] { _open_faq(); });
  QObject::connect(btn_reconnect, &QPushButton::clicked, frame, [this] { app.reconnect_session(); });
  QObject::connect(btn_sign_out, &QPushButton::clicked, frame, [this] { app.sign_out(); });
  // The page may be built while a load is under way; the button then starts out disabled, and the
  // handler of the outcome enables it.
  _set_faq_button_state(!_faq_loading);
}

// Forgets the loaded FAQ and puts its controls back to their idle state. A new load may start at
// once, even while the thread of the old one is still running.
void ContactFeature::reset_caches() {
  _faq_entries.clear();
  _faq_last_updated.reset();
  _faq_loading = false;
  ++_faq_request_id;  // the answer of a load under way is ignored
  if (FaqDialog* dialog = _faq_dialog.data()) ignore_failure([&] { dialog->close(); });
  // Cleared by hand because a dialog that deletes itself on close goes only when control is back
  // in the event loop; until then _open_faq would find it and raise it instead of loading again.
  _faq_dialog = nullptr;
  _set_faq_button_state(true);
  set_faq_note("");
}

// Does nothing while there is no button, so callers need not know whether the page is built.
void ContactFeature::_set_faq_button_state(bool enabled) {
  if (QPushButton* b = btn_faq.data()) ignore_failure([&] { b->setEnabled(enabled); });
}

// An empty text hides the label, so passing "" is how a note is taken away.
void ContactFeature::set_faq_note(const std::string& text) {
  if (QLabel* l = lbl_faq_note.data()) {
    l->setText(QString::fromStdString(text));
    l->setVisible(!text.empty());
  }
}

// ---- Clipboard --------------------------------------------------------------------------

void ContactFeature::copy_to_clipboard(const std::string& text, const std::string& failure_text) {
  // Not an error worth a report: the box only.
  if (!corvane::copy_to_clipboard(text)) app.dialogs().error("Clipboard unavailable", failure_text);
}

// Copies the stored setting, not the field's text or selection.
void ContactFeature::copy_contact_email() {
  copy_to_clipboard(var_email, "Unable to copy the email address to your clipboard.");
}

void ContactFeature::copy_contact_phone() {
  copy_to_clipboard(var_phone, "Unable to copy the phone number to your clipboard.");
}

// ---- FAQ ------------------------------------------------------------------------------------

void ContactFeature::_open_faq() {
  // The order of the tests matters: an open dialog is brought forward, loaded entries are shown
  // without a request, a load under way is only reported, and a fetch starts when none of these
  // applies. After a failed or empty load the entries are still empty, so the next click tries
  // again.
  if (FaqDialog* dialog = _faq_dialog.data()) {
    ignore_failure([&] {
      dialog->raise();
      dialog->activateWindow();
      dialog->ent_search->setFocus();
    });
    return;
  }
  if (!_faq_entries.empty()) {
    _show_faq_dialog();
    return;
  }
  if (_faq_loading) {
    app._set_status("Loading FAQ\u2026");
    return;
  }
  _start_faq_fetch();
}

// Settles the address on the interface thread, then leaves the request to a thread of its own so
// that the window stays responsive.
void ContactFeature::_start_faq_fetch() {
  std::string base;
  // An address that cannot be read counts as one that is not set.
  try {
    base = app.backend_base().value_or("");
  } catch (const std::exception&) {
    base.clear();
  }
  // Spaces and trailing slashes go: " host// " becomes "host", and a lone "/" becomes empty and is
  // refused below.
  base = trim_copy(base);
  while (!base.empty() && base.back() == '/') base.pop_back();
  if (base.empty()) {
    app._set_status("FAQ unavailable until the service backend address is set.");
    app.dialogs().info(kFaqTitle, "Enter the service backend address before loading the FAQ.");
    return;
  }
  // Set before the thread starts, so that a second click finds the load under way. The two outcome
  // handlers clear it, as does reset_caches.
  _faq_loading = true;
  _set_faq_button_state(false);
  set_faq_note("");
  app._set_status("Loading FAQ\u2026");
  const std::uint64_t request_id = ++_faq_request_id;
  // The thread works on copies of the address and the id; `this` is only passed on to the
  // callbacks.
  std::thread([mailbox = mailbox_, this, base, request_id] {
    // Nothing here touches a widget or a field: the outcome is posted.
    try {
      FaqDocument document = fetch_faq(base);
      mailbox->post([this, request_id, document = std::move(document)] { _on_faq_loaded(request_id, document); });
      return;
    } catch (const HttpStatusError& e) {
      FaqLoadFailure f;
      f.kind = FaqLoadFailure::Kind::Http;
      f.status = e.status();
      // Only the start of the body is kept, for the failure texts and the popup's details.
      f.excerpt = utf8_prefix(e.body(), 300);
      f.message = e.what();
      mailbox->post([this, request_id, f] { _on_faq_load_failed(request_id, f); });
    } catch (const TransportError& e) {
      FaqLoadFailure f;
      f.kind = FaqLoadFailure::Kind::Connection;
      f.message = e.what();
      mailbox->post([this, request_id, f] { _on_faq_load_failed(request_id, f); });
    } catch (const std::exception& e) {
      // The kind keeps its default here. This handler comes last because the first match wins, and
      // it is needed because an exception that leaves a thread function ends the program.
      FaqLoadFailure f;
      f.message = e.what();
      mailbox->post([this, request_id, f] { _on_faq_load_failed(request_id, f); });
    }
  }).detach();
}

void ContactFeature::_on_faq_loaded(std::uint64_t request_id, const FaqDocument& document) {
  // With load 3 under way, a reset moves the id to 4 and the next load takes 5; answer 3 then
  // matches neither and must not clear the loading flag of load 5.
  if (request_id != _faq_request_id) return;
  _faq_loading = false;
  _set_faq_button_state(true);
  // An empty answer is reported and not stored, which leaves the FAQ open to another try.
  if (document.entries.empty()) {
    app._set_status("FAQ not available.");
    PopupOptions report;
    report.component = "faq";
    report.severity = "warning";
    app._error_popup(kFaqTitle, "No FAQ entries were returned.", report);
    return;
  }
  // Stored before the dialog is shown, since _show_faq_dialog reads both fields and returns at
  // once when there are no entries.
  _faq_entries = document.entries;
  _faq_last_updated = document.last_updated;
  set_faq_note("");
  app._set_status("FAQ loaded.");
  _show_faq_dialog();
}

// Sorts a failure into two outcomes: an unreachable backend gives only the note beside the button
// and a status, anything else gives a note and a popup as well.
void ContactFeature::_on_faq_load_failed(std::uint64_t request_id, const FaqLoadFailure& failure) {
  if (request_id != _faq_request_id) return;
  _faq_loading = false;
  _set_faq_button_state(true);
  app._set_status("FAQ failed to load.");

  // A FAQ failure stays here: nothing of it goes through the handling that
  // pauses or retries the automatic run.
  std::string dialog_text;
  std::string status_note;
  PopupOptions options;
  std::string title = kFaqTitle;
  bool connection = failure.kind == FaqLoadFailure::Kind::Connection;
  // An HTTP failure without a status falls through to the general text, as http_failure_texts
  // needs the number.
  if (failure.kind == FaqLoadFailure::Kind::Http && failure.status) {
    const HttpFailureTexts texts = http_failure_texts(*failure.status, "FAQ", failure.excerpt);
    dialog_text = texts.dialog;
    status_note = texts.status_line;
    title = "Error (FAQ)";
    options.component = "FAQ";
    options.details = nlohmann::ordered_json{{"status", *failure.status}, {"response_excerpt", failure.excerpt}};
  } else {
    dialog_text = "Could not load FAQ: " + failure.message;
    options.component = "faq";
  }
  // The wording can also mark a failure of another kind as a connection problem, so this test has
  // to wait until dialog_text is filled.
  if (!connection && looks_like_connection_issue(dialog_text)) connection = true;
  if (connection) {
    set_faq_note(kNoConnectionNote);
    app._set_status("FAQ failed to load: the service backend cannot be reached.");
    return;
  }
  set_faq_note("The FAQ could not be loaded. Try again later.");
  // Only the HTTP branch fills status_note; otherwise the general status set at the top stays.
  if (!status_note.empty()) app._set_status(status_note);
  app._error_popup(title, dialog_text, options);
}

void ContactFeature::_show_faq_dialog() {
  if (_faq_entries.empty()) return;
  QWidget* parent = app.window_widget();
  // The dialog receives its own copy of the entries, so clearing the cache does not empty a dialog
  // that is still open.
  auto* dialog = new FaqDialog(parent, _faq_entries, _faq_last_updated);
  _faq_dialog = dialog;
  // show() returns at once although the dialog is modal, so the handler that called this finishes
  // while the dialog is open.
  dialog->show();
  ignore_failure([&] {
    dialog->raise();
    dialog->activateWindow();
  });
}

}  // namespace corvane
