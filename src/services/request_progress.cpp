/*
 * Keeps one listener pointer per thread and forwards report-request events to it, dropping them
 * when none is set. Scopes nest by remembering the pointer they replaced, so they must end in
 * reverse order on the thread that began them.
 */
#include "services/request_progress.hpp"

#include <algorithm>

namespace corvane {

namespace {
thread_local RequestProgressListener* t_request_listener = nullptr;
}  // namespace

ScopedRequestProgress::ScopedRequestProgress(RequestProgressListener* listener) : previous_(t_request_listener) {
  t_request_listener = listener;
}

ScopedRequestProgress::~ScopedRequestProgress() { t_request_listener = previous_; }

void announce_report_requests(int count) {
  if (t_request_listener != nullptr) t_request_listener->requests_expected(std::max(0, count));
}

void note_report_request_answered() {
  if (t_request_listener != nullptr) t_request_listener->request_answered();
}

void note_report_extra_wait_passed() {
  if (t_request_listener != nullptr) t_request_listener->extra_wait_passed();
}

}  // namespace corvane
