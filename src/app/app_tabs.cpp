// The window as the tabs see it (TabContext).
#include "app/app.hpp"
#include "app/export_manager.hpp"
#include "app/view_page.hpp"
#include "services/errors.hpp"

namespace corvane {

namespace {

template <typename T>
std::optional<std::string> or_none(T&& f) {
  try {
    return f();
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace

void App::_handle_run_failure(const std::exception& failure, const std::string& which, ViewPage* view) {
  if (_stale_job_thread()) return;
  // A request that got no usable answer (a status, or a transport failure of
  // any kind) leaves the view's table empty; a failure after the reply
  // leaves it as it was. The failure's type decides the rest.
  if (view != nullptr && (dynamic_cast<const HttpStatusError*>(&failure) != nullptr ||
                          dynamic_cast<const TransportError*>(&failure) != nullptr)) {
    _ui([view] { view->show_rows({}); });
  }
  _handle_https_error(failure, which, nullptr);
}

bool App::initial_load_in_progress() const { return auto_run && auto_run->initial_load_in_progress(); }

bool App::manual_refresh(const std::string& label, JobTarget target) {
  (void)label;
  return _cancel_and_start(std::move(target), false);
}

ExportManager& App::export_manager() { return *exporter; }

std::optional<std::string> App::active_subdomain() {
  return or_none([&] { return login ? login->get_active_subdomain() : std::nullopt; });
}

std::optional<std::string> App::backend_base() {
  return or_none([&] { return login ? login->get_backend_base() : std::nullopt; });
}

std::optional<std::string> App::backend_token() {
  return or_none([&] { return login ? login->get_backend_token() : std::nullopt; });
}

}  // namespace corvane
