#pragma once
// The tabs of the main notebook, in notebook order.
#include "app/tab.hpp"

namespace corvane {

TabList make_tabs(TabContext& app);

}  // namespace corvane
