#pragma once
// Report requests as the thread that makes them sees them, for whoever
// watches that thread's work (the automatic run's loading percentage and
// time left).
//
// A listener belongs to one thread: ScopedRequestProgress installs it for
// the calling thread only, so fetches on other threads (the sign-in check)
// never reach it. Its calls come on that thread; a listener that hands them
// to another thread guards what it shares.
namespace corvane {

class RequestProgressListener {
 public:
  virtual ~RequestProgressListener() = default;
  // The work under way will make about `count` more report requests from
  // now on (it knows, e.g. one per date it does not hold yet).
  virtual void requests_expected(int count) = 0;
  // One report request was answered (whatever its HTTP status).
  virtual void request_answered() = 0;
  // A second pacing wait, which some reports take before their first page,
  // has passed: the request follows.
  virtual void extra_wait_passed() {}
};

// Installs `listener` (may be null: nobody listens) for the calling thread
// while it lives; the listener it replaced comes back at its end.
class ScopedRequestProgress {
 public:
  explicit ScopedRequestProgress(RequestProgressListener* listener);
  ~ScopedRequestProgress();
  ScopedRequestProgress(const ScopedRequestProgress&) = delete;
  ScopedRequestProgress& operator=(const ScopedRequestProgress&) = delete;

 private:
  RequestProgressListener* previous_;
};

// Tell the calling thread's listener, if there is one.
void announce_report_requests(int count);
void note_report_request_answered();
void note_report_extra_wait_passed();

}  // namespace corvane
