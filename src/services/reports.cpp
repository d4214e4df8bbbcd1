// AppFolio report fetches: payloads, pacing, paging, endpoint fallbacks.
#include "services/reports.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "config/tunables.hpp"
#include "services/curl_handles.hpp"
#include "services/canonical_json.hpp"
#include "services/errors.hpp"
#include "services/reply_checks.hpp"
#include "services/request_progress.hpp"
#include "services/report_memo.hpp"
#include "services/text.hpp"

namespace corvane {

namespace {

// validate_appfolio_subdomain reports the first text when stripping leaves nothing and the second
// when what is left is not a DNS label. account_host uses the second for both cases.
constexpr std::string_view kMissingSubdomain = "Missing AppFolio subdomain.";
constexpr std::string_view kInvalidSubdomain = "Invalid AppFolio subdomain.";

// Trim, lower-case, drop a scheme, trailing slashes and the service domain.
std::string strip_subdomain(std::string_view database) {
  // Lower-casing comes first because the comparisons below are exact. With appfolio_domain set to
  // "d.test", " Acme.D.test/ " becomes "acme.d.test/", then "acme.d.test" and finally "acme". A
  // path is not cut: "acme.d.test/login" keeps its slash and is later turned down by is_dns_label.
  std::string t = ascii_lower(trim_view(database));
  for (std::string_view scheme : {"https://", "http://"})
    if (t.starts_with(scheme)) t.erase(0, scheme.size());
  while (!t.empty() && t.back() == '/') t.pop_back();
  const std::string domain = ascii_lower(tunables().settings.appfolio_domain);
  if (!domain.empty()) {
    const std::string suffix = "." + domain;
    // The bare domain, with or without a leading dot, names no account, so it becomes empty text
    // and counts as missing rather than invalid. The size test in the middle branch keeps at least
    // one character in front of the suffix.
    if (t == domain)
      t.clear();
    else if (t.size() > suffix.size() && t.ends_with(suffix))
      t.erase(t.size() - suffix.size());
    else if (t == suffix)
      t.clear();
  }
  // Removing the scheme or the domain can expose blanks that were inside the text before, so it is
  // trimmed a second time.
  return std::string(trim_view(t));
}

// Expects text that is already lower-case: capitals are refused, not converted. Since dots,
// slashes, colons and "@" are refused too, a label that passes cannot change the host, port or
// path when account_host puts it into a URL.
bool is_dns_label(std::string_view s) {
  if (s.empty() || s.size() > 63) return false;
  for (char c : s) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    if (!ok) return false;
  }
  return s.front() != '-' && s.back() != '-';
}

// ---------------------------------------------------------------- URLs


std::string url_get(CURLU* u, CURLUPart part, unsigned flags = 0) {
  // libcurl allocates the text and the caller must release it with curl_free, so it is copied into
  // a std::string first. A part that is absent and a call that fails both come back as empty text.
  char* v = nullptr;
  if (curl_url_get(u, part, &v, flags) != CURLUE_OK || !v) return {};
  std::string s(v);
  curl_free(v);
  return s;
}

// Two URLs belong together when all three texts are equal, so the values must be brought to one
// spelling before they are compared; origin_of does that.
struct Origin {
  std::string scheme, host, port;
  bool operator==(const Origin&) const = default;
};

// CURLU_DEFAULT_PORT fills in the scheme's port when the URL names none, so an https URL without a
// port and one with port 443 compare as equal. Scheme and host are lower-cased because their case
// carries no meaning.
Origin origin_of(CURLU* u) {
  return Origin{ascii_lower(url_get(u, CURLUPART_SCHEME)), ascii_lower(url_get(u, CURLUPART_HOST)),
                url_get(u, CURLUPART_PORT, CURLU_DEFAULT_PORT)};
}

// Resolves a next_page_url against the account host. Only an https link on
// the account host and port is returned; anything else is refused before a
// single byte is sent to it.
std::string resolve_page_url(const std::string& host, const std::string& link) {
  http_global_init();
  // The trailing slash gives the base a root path. The base handle stays untouched afterwards; the
  // link is applied to a copy.
  CurlUrlHandle base(curl_url());
  if (!base || curl_url_set(base.get(), CURLUPART_URL, (host + "/").c_str(), 0) != CURLUE_OK)
    throw UnsafeRequestError("The account host is not a valid URL.");
  const Origin home = origin_of(base.get());

  CurlUrlHandle u(curl_url_dup(base.get()));
  if (!u) throw UnsafeRequestError("Could not resolve next_page_url.");
  // Setting a URL on a handle that already holds one resolves relative links, so "/x?page=2" ends
  // up on the account host. CURLU_NON_SUPPORT_SCHEME lets a link with a scheme unknown to libcurl
  // parse, so it reaches the refusal below, which names its target, instead of being reported as
  // malformed.
  if (curl_url_set(u.get(), CURLUPART_URL, link.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    throw DecodeError("The reply's next_page_url is not a valid link.");
  const Origin there = origin_of(u.get());
  const bool has_userinfo =
      !url_get(u.get(), CURLUPART_USER).empty() || !url_get(u.get(), CURLUPART_PASSWORD).empty();
  // A user name or password in the link is refused even when the origin matches, because the
  // request supplies its own credentials through BasicAuth.
  if (there.scheme != "https" || !(there == home) || has_userinfo) {
    std::string target = there.scheme.empty() ? std::string("an unreadable address")
                                               : there.scheme + "://" + there.host +
                                                     (there.port.empty() ? "" : ":" + there.port);
    throw UnsafeRequestError("Refused to follow next_page_url to " + target +
                             ": report pages are only requested over https from " + home.host + ":" + home.port +
                             ". Nothing was sent.");
  }
  // The fragment is dropped and the host written in lower case because PageTrail compares these
  // results as plain text. Without this, two links to the same page that differ just in "#top" or
  // in the case of the host would count as two pages.
  curl_url_set(u.get(), CURLUPART_FRAGMENT, nullptr, 0);
  curl_url_set(u.get(), CURLUPART_HOST, there.host.c_str(), 0);
  std::string out = url_get(u.get(), CURLUPART_URL);
  if (out.empty()) throw DecodeError("The reply's next_page_url is not a valid link.");
  return out;
}

// ---------------------------------------------------------------- requests

[[noreturn]] void raise_status(HttpResponse&& r, std::string_view endpoint) {
  // The body is moved into the exception, so the caller's reply must not be used after this call.
  const int status = r.status;
  throw HttpStatusError(status, std::move(r.body),
                        "AppFolio answered HTTP " + std::to_string(status) + " for " + std::string(endpoint) + ".");
}

// One report request. Besides its time-out, which bounds each wait for
// data, the whole request is bounded (a reply that trickles in for ever is
// cut off as a lost connection), and so is its size (`max_body`; absent:
// the reply limit).
HttpResponse send_post(const ReportCredentials& c, const std::string& url, const std::string* body, double timeout,
                       std::optional<std::uint64_t> max_body = std::nullopt) {
  HttpRequest req;
  req.method = HttpMethod::Post;
  req.url = url;
  req.headers = {{"Accept", "application/json"}, {"Content-Type", "application/json"}};
  if (body) req.body = *body;
  req.auth = BasicAuth{c.client_id, c.client_secret};
  req.timeout_seconds = timeout;
  req.whole_request_seconds = timeout * tunables().report_whole_request_factor;
  req.max_body_bytes = max_body;
  // Redirects are followed on the account host only: the request carries the
  // report's filters, and an answer from anywhere else would be mistaken
  // for AppFolio's.
  req.follow_redirects = true;
  req.same_origin_redirects_only = true;
  HttpResponse r = default_transport()->send(req);
  // Whoever watches this thread's work sees every answer as it comes.
  note_report_request_answered();
  // Text that is not UTF-8 is repaired once, here, so no later step (cells,
  // dialogs, exports) meets it.
  repair_utf8(r.body);
  return r;
}

// A reply below 400 must have a body: an empty one is not "no rows".
void require_body(const HttpResponse& r, std::string_view endpoint) {
  // Call this after the status check. A body of nothing but blanks counts as empty, while "[]"
  // passes and stands for a report without rows.
  if (trim_view(r.body).empty())
    throw DecodeError("AppFolio sent an empty reply for " + std::string(endpoint) + " (HTTP " +
                      std::to_string(r.status) + ").");
}

// The pages of one report: each link may be fetched once, and only so many.
class PageTrail {
 public:
  // The first URL is recorded at once, so a reply that links back to page one is caught as well.
  // It must have been through resolve_page_url, or its spelling may differ from that of later
  // links.
  PageTrail(std::string_view endpoint, const std::string& first_url) : endpoint_(endpoint) {
    seen_.insert(first_url);
  }
  // Called with the resolved link of the next page before it is fetched.
  void next(const std::string& url) {
    // A failed insert leaves the set as it was, so its size is the number of pages already
    // requested.
    if (!seen_.insert(url).second)
      throw DecodeError("AppFolio's reply for " + endpoint_ + " links back to a page it already sent (after page " +
                        std::to_string(seen_.size()) + "); the report was stopped instead of repeating for ever.");
    // The set now includes the page about to be fetched. With a cap of 3, the link to page four
    // makes the size 4 and stops the report before that request; exactly three pages pass. A cap
    // of zero or less switches the limit off.
    const int cap = tunables().max_report_pages;
    if (cap > 0 && seen_.size() > static_cast<std::size_t>(cap))
      throw DecodeError("AppFolio's reply for " + endpoint_ + " runs to more than " + std::to_string(cap) +
                        " pages; the report was stopped.");
  }

 private:
  std::string endpoint_;
  std::set<std::string> seen_;
};

// The bytes one report's pages may take together (the report limit), each
// page no more than one reply may hold (the reply limit). Each page may hold
// what is left of the report limit, up to the reply limit; a page that
// would pass either ends the report before it is read whole.
class PageBudget {
 public:
  explicit PageBudget(std::string_view endpoint)
      : endpoint_(endpoint), reply_limit_(tunables().max_reply_bytes), report_limit_(tunables().max_report_bytes) {}

  // Sends one page with what is left as its size limit, and counts it.
  template <class Send>
  HttpResponse page(Send&& send) {
    const std::uint64_t report_left = report_limit_ - std::min(used_, report_limit_);
    try {
      HttpResponse r = send(std::min(reply_limit_, report_left));
      used_ += r.body.size();
      return r;
    } catch (const UnreadableReplyError& e) {
      // A page past the reply limit fails as the one reply it is.
      if (e.problem() != ReplyProblem::TooLarge || report_left >= reply_limit_) throw;
      throw UnreadableReplyError(ReplyProblem::TooLarge,
                                 "AppFolio's pages of " + endpoint_ + " are too large to read together: they pass the " +
                                     byte_size_text(report_limit_) + " limit, so the report was stopped.");
    }
  }

 private:
  std::string endpoint_;
  std::uint64_t reply_limit_;
  std::uint64_t report_limit_;
  std::uint64_t used_ = 0;
};

// The next_page_url of a reply: absent when null or empty text; any other
// non-text value is not a link we can follow.
std::optional<std::string> next_link(const Json& value) {
  if (value.is_null()) return std::nullopt;
  if (!value.is_string()) throw DecodeError("The reply's next_page_url is not text.");
  // get_ref is valid here because the type was checked just above; asking for a string reference
  // on another JSON type throws.
  const auto& s = value.get_ref<const std::string&>();
  if (s.empty()) return std::nullopt;
  return s;
}

// Appends one reply page to the builder: the rows of a bare array or of the
// object's "results" array; a "results" that is neither an array nor null
// becomes one row. Returns the page's next link.
std::optional<std::string> add_page(FrameBuilder& fb, const std::string& body) {
  PageShape shape = fb.add_page_text(body);
  if (!shape.is_array && !shape.is_object)
    throw DecodeError("The reply is neither a JSON object nor a JSON array.");
  // With a reply such as {"results": {"a": 1}}, the object {"a": 1} is added as a single row here.
  // A null "results" adds nothing.
  if (shape.is_object && shape.has_results && !shape.results_is_array && !shape.results_other.is_null())
    fb.add_object(shape.results_other);
  // A bare array has no place for a link, so it is the last page of its report.
  return shape.is_object ? next_link(shape.next_page_url) : std::nullopt;
}

// The two cancelled values differ in whether a page has been read: CancelledAtStart means that
// nothing was requested, CancelledLater that at least one page went through `consume`. paged_frame
// needs this to decide whether there are rows to keep.
enum class Outcome { Done, CancelledAtStart, CancelledLater };

// One report fetched page by page. `consume` reads a reply body into the
// caller's rows and returns the next link.
struct PagedFetch {
  PagedFetch(const ReportCredentials& credentials, std::string endpoint, Json payload)
      : credentials(credentials),
        endpoint(std::move(endpoint)),
        payload(std::move(payload)),
        payload_text(this->payload.dump()) {}
  const ReportCredentials& credentials;
  std::string endpoint;
  Json payload;              // the request's body
  std::string payload_text;  // ... as sent
  double first_timeout = REQUEST_TIMEOUT;
  double later_timeout = REQUEST_TIMEOUT;
  bool later_pages_without_body = false;  // general ledger
  bool extra_first_wait = false;          // general ledger, rental applications
  bool retry_gateway_errors = false;      // rental applications
  const CancelFlag* cancel = nullptr;
};

HttpResponse post_page(const PagedFetch& f, const std::string& url, const std::string* body, double timeout,
                       PageBudget& budget) {
  for (int attempt = 1;; ++attempt) {
    HttpResponse r =
        budget.page([&](std::uint64_t left) { return send_post(f.credentials, url, body, timeout, left); });
    if (r.status < 400) return r;
    const bool gateway = r.status == 502 || r.status == 503 || r.status == 504;
    if (f.retry_gateway_errors && gateway && attempt < 3) {
      const double pause =
          attempt == 1 ? tunables().rental_retry_sleep_first : tunables().rental_retry_sleep_second;
      std::this_thread::sleep_for(std::chrono::duration<double>(pause));
      continue;
    }
    raise_status(std::move(r), f.endpoint);
  }
}

Outcome run_pages(const PagedFetch& f, const std::function<std::optional<std::string>(const std::string&)>& consume) {
  const std::string host = account_host(f.credentials.database);
  const double pace = tunables().pace_seconds;
  std::string url = report_url(f.credentials.database, f.endpoint);
  PageTrail trail(f.endpoint, resolve_page_url(host, url));
  PageBudget budget(f.endpoint);
  if (f.extra_first_wait) {
    if (_paced_sleep(pace, f.cancel)) return Outcome::CancelledAtStart;
    note_report_extra_wait_passed();
  }
  bool first = true;
  while (true) {
    if (_paced_sleep(pace, f.cancel)) return first ? Outcome::CancelledAtStart : Outcome::CancelledLater;
    const std::string* body = (first || !f.later_pages_without_body) ? &f.payload_text : nullptr;
    HttpResponse r = post_page(f, url, body, first ? f.first_timeout : f.later_timeout, budget);
    require_body(r, f.endpoint);
    std::optional<std::string> next = consume(r.body);
    if (!next) return Outcome::Done;
    url = resolve_page_url(host, *next);
    trail.next(url);
    first = false;
  }
}

// ---------------------------------------------------------------- the run's memo
// Inside an automatic run (services/report_memo.hpp) a request identical to
// one the run already had answered (same account, endpoint and canonical
// payload) is answered from memory, without pacing. A reply is kept only
// when it came whole: a fetch that throws keeps nothing, and one that saw the
// cancel flag (its rows may be cut short) neither keeps nor uses a reply.

std::optional<ReportRequestKey> memo_key(const ReportCredentials& c, std::string_view endpoint, const Json& payload) {
  try {
    return ReportRequestKey{report_memo_account(c), std::string(endpoint), canonical_json_text(payload)};
  } catch (const std::invalid_argument&) {
    return std::nullopt;  // the request itself fails as it always has
  }
}

bool came_whole(const CancelFlag* cancel) { return !cancel || !cancel->is_set(); }

// The memo's form of a fetch's result. An absent occupancy summary (the
// fetch was cancelled) is never kept.
std::optional<RememberedReply> as_reply(const ReportFrame& frame) { return frame; }
std::optional<RememberedReply> as_reply(const std::optional<ReportFrame>& frame) {
  if (!frame) return std::nullopt;
  return *frame;
}
std::optional<RememberedReply> as_reply(const std::vector<Json>& rows) { return rows; }

template <class T>
struct ReplyForm {
  using type = T;
};
template <>
struct ReplyForm<std::optional<ReportFrame>> {
  using type = ReportFrame;
};

// A kept cash flow reply comes back as the frame of its row objects.
template <class T>
std::optional<T> from_reply(std::optional<RememberedReply> reply) {
  using Form = typename ReplyForm<T>::type;
  if (!reply) return std::nullopt;
  if (std::holds_alternative<Form>(*reply)) return T(std::get<Form>(std::move(*reply)));
  if constexpr (std::is_same_v<Form, std::vector<Json>>) {
    if (auto rows = row_objects_of(std::get<ReportFrame>(*reply))) return T(std::move(*rows));
  }
  return std::nullopt;
}

// Runs `fetch` (T(std::string& answered_by)) through the memo open on this
// thread, if any. A report may have several endpoint names: the request is
// looked up under each in turn (the names before the one that answered did
// not answer), and the reply kept under the name `fetch` says answered. A
// memo that answers from memory only never lets a request out: what it
// cannot answer gets what a cancelled fetch returns (T{}).
template <class T, class Fetch>
T remembered(const ReportCredentials& c, const std::vector<std::string>& names, const Json& payload,
             const CancelFlag* cancel, Fetch&& fetch) {
  std::string answered_by;
  ReportRunMemo* memo = current_report_memo();
  if (!memo) return fetch(answered_by);
  const bool memory_only = memo->memory_only();
  auto refused = [&] {
    memo->refuse();
    return T{};
  };
  if (!came_whole(cancel)) return memory_only ? T{} : fetch(answered_by);
  for (const std::string& name : names) {
    std::optional<ReportRequestKey> key = memo_key(c, name, payload);
    if (!key) return memory_only ? refused() : fetch(answered_by);
    if (auto hit = from_reply<T>(memo->find(*key))) return std::move(*hit);
  }
  if (memory_only) return refused();
  T out = fetch(answered_by);
  if (answered_by.empty() || !came_whole(cancel)) return out;
  std::optional<ReportRequestKey> key = memo_key(c, answered_by, payload);
  std::optional<RememberedReply> reply = as_reply(out);
  if (key && reply) memo->keep(std::move(*key), std::move(*reply));
  return out;
}

// The same for a report of one endpoint name.
template <class T, class Fetch>
T remembered(const ReportCredentials& c, const std::string& endpoint, const Json& payload, const CancelFlag* cancel,
             Fetch&& fetch) {
  return remembered<T>(c, std::vector<std::string>{endpoint}, payload, cancel, [&](std::string& answered_by) {
    T out = fetch();
    answered_by = endpoint;
    return out;
  });
}

enum class PageRule {
  // Rows of a bare array or of "results"; a "results" that is neither an
  // array nor null is one row; a next link must be text.
  Rows,
  // Only arrays of rows count; a next link that is not non-empty text ends
  // the report (rental applications).
  ArraysOnly,
};

ReportFrame read_pages(const PagedFetch& f, bool keep_partial_on_cancel, PageRule rule) {
  FrameBuilder fb;
  auto consume = [&](const std::string& body) -> std::optional<std::string> {
    if (rule == PageRule::Rows) return add_page(fb, body);
    PageShape shape = fb.add_page_text(body);
    if (!shape.is_array && !shape.is_object)
      throw DecodeError("The reply is neither a JSON object nor a JSON array.");
    const Json& link = shape.next_page_url;
    if (shape.is_object && link.is_string() && !link.get_ref<const std::string&>().empty())
      return link.get<std::string>();
    return std::nullopt;
  };
  const Outcome o = run_pages(f, consume);
  if (o == Outcome::CancelledAtStart || (o == Outcome::CancelledLater && !keep_partial_on_cancel))
    return ReportFrame();
  return fb.finish();
}

ReportFrame paged_frame(const PagedFetch& f, bool keep_partial_on_cancel, PageRule rule = PageRule::Rows) {
  return remembered<ReportFrame>(f.credentials, f.endpoint, f.payload, f.cancel,
                                 [&] { return read_pages(f, keep_partial_on_cancel, rule); });
}

// ---------------------------------------------------------------- fallbacks

// Tries each endpoint in turn (one pacing wait before the first). The first
// answer below 400 whose body reads wins; its later pages, if any, are
// followed like a paged report. When every endpoint fails, the most
// significant failure is raised (see failure_rank); among equally
// significant ones the last. An all-404 run whose last body is empty means
// "no data" (returns false). Returns false when cancelled or empty.
struct FallbackFetch {
  FallbackFetch(const ReportCredentials& credentials, const std::vector<std::string>& endpoints, Json payload,
                const CancelFlag* cancel)
      : credentials(credentials),
        endpoints(endpoints),
        payload(std::move(payload)),
        payload_text(this->payload.dump()),
        cancel(cancel) {}
  const ReportCredentials& credentials;
  const std::vector<std::string>& endpoints;
  Json payload;              // the request's body
  std::string payload_text;  // ... as sent
  const CancelFlag* cancel = nullptr;
  std::string* answered_by = nullptr;  // set to the endpoint that answered
};

// How much a failed endpoint says about the report, highest first: no
// usable answer at all (lost connection, time-out, TLS, an unreadable or
// refused reply), then a server error, then rate limiting, then refused
// credentials, then any other client error, and a missing endpoint last
// (the alternative names exist precisely because most of them are missing).
int failure_rank(std::optional<int> status) {
  // Ranks run from 1 to 6, so 0 stays free for "no failure yet" in run_fallback. For endpoints
  // answering 404, 500 and 429 the ranks are 1, 5 and 4, and the 500 is the one raised.
  if (!status) return 6;
  const int s = *status;
  if (s >= 500) return 5;
  if (s == 429) return 4;
  if (s == 401 || s == 403) return 3;
  if (s == 404) return 1;
  return 2;
}

bool run_fallback(const FallbackFetch& f, const std::function<void()>& reset,
                  const std::function<std::optional<std::string>(const std::string&)>& consume) {
  const std::string host = account_host(f.credentials.database);
  const double timeout = tunables().request_timeout;
  if (_paced_sleep(tunables().pace_seconds, f.cancel)) return false;

  // The failure to raise so far, and its rank (0: none yet).
  int worst_rank = 0;
  std::exception_ptr worst;
  bool all_404 = true;
  std::string last_body;
  auto record = [&](std::optional<int> status, std::exception_ptr failure) {
    const int rank = failure_rank(status);
    if (rank >= worst_rank) {
      worst_rank = rank;
      worst = std::move(failure);
    }
  };

  for (const auto& endpoint : f.endpoints) {
    std::optional<std::string> next;
    PageBudget budget(endpoint);
    try {
      HttpResponse r = budget.page([&](std::uint64_t left) {
        return send_post(f.credentials, report_url(f.credentials.database, endpoint), &f.payload_text, timeout, left);
      });
      if (r.status >= 400) {
        if (r.status != 404) all_404 = false;
        last_body = r.body;
        const int status = r.status;
        std::string excerpt(trim_view(utf8_prefix(r.body, 300)));
        record(status, std::make_exception_ptr(HttpStatusError(
                           status, std::move(r.body),
                           "AppFolio answered HTTP " + std::to_string(status) + " for " + endpoint +
                               (excerpt.empty() ? std::string(" with an empty reply.") : ": " + excerpt))));
        continue;
      }
      require_body(r, endpoint);
      reset();
      next = consume(r.body);
    } catch (const ReportError&) {
      all_404 = false;
      record(std::nullopt, std::current_exception());
      continue;
    }
    // This endpoint won; a paginated reply keeps going on the same endpoint.
    if (f.answered_by) *f.answered_by = endpoint;
    PageTrail trail(endpoint, resolve_page_url(host, report_url(f.credentials.database, endpoint)));
    while (next) {
      const std::string url = resolve_page_url(host, *next);
      trail.next(url);
      if (_paced_sleep(tunables().pace_seconds, f.cancel)) return false;
      HttpResponse r = budget.page(
          [&](std::uint64_t left) { return send_post(f.credentials, url, &f.payload_text, timeout, left); });
      if (r.status >= 400) raise_status(std::move(r), endpoint);
      require_body(r, endpoint);
      next = consume(r.body);
    }
    return true;
  }

  if (!worst) return false;
  if (all_404 && trim_view(last_body).empty()) return false;
  std::rethrow_exception(worst);
}

ReportFrame fallback_frame(FallbackFetch f) {
  return remembered<ReportFrame>(f.credentials, f.endpoints, f.payload, f.cancel, [&](std::string& answered_by) {
    f.answered_by = &answered_by;
    FrameBuilder fb;
    const bool ok = run_fallback(
        f, [&] { fb = FrameBuilder(); }, [&](const std::string& body) { return add_page(fb, body); });
    return ok ? fb.finish() : ReportFrame();
  });
}

// ---------------------------------------------------------------- payloads

Json id_array(const std::optional<IdList>& ids) { return ids ? Json(*ids) : Json::array(); }

// An absent value and a present but empty one count as the same here. Payload code that must tell
// them apart tests the optional directly.
bool non_empty(const std::optional<IdList>& ids) { return ids && !ids->empty(); }
bool non_empty(const std::optional<std::string>& s) { return s && !s->empty(); }

// The four keys are always present, as empty arrays when no ids are given.
Json properties_filter(const std::optional<IdList>& ids = std::nullopt) {
  Json p = Json::object();
  p["properties_ids"] = id_array(ids);
  p["property_groups_ids"] = Json::array();
  p["portfolios_ids"] = Json::array();
  p["owners_ids"] = Json::array();
  return p;
}

std::string combination_or_default(const std::optional<std::string>& v) {
  return non_empty(v) ? *v : std::string("properties_only");
}

// A function-local static is built on first use and lives until the program ends, so the returned
// reference stays valid for callers.
const IdList& default_tenant_statuses() {
  static const IdList v = {"0", "4"};
  return v;
}

const IdList& all_work_order_statuses() {
  static const IdList v = {"0", "10", "1", "2", "9", "3", "6", "8", "12", "4", "5", "7"};
  return v;
}

// Runs at program load, before main and any thread.
[[maybe_unused]] const bool kCaBundleRepaired = (_ensure_requests_cert_bundle(), true);

}  // namespace

// ---------------------------------------------------------------- helpers

bool _paced_sleep(double seconds, const CancelFlag* cancel) {
  using clock = std::chrono::steady_clock;
  // Without a flag there is nothing to poll, so the wait is one plain sleep and the result is
  // always false.
  if (!cancel) {
    if (seconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    return false;
  }
  // Checked before the time is looked at, so a raised flag stops the caller even when the wait is
  // zero or negative.
  if (cancel->is_set()) return true;
  const auto end = clock::now() + std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(seconds));
  // The floor of one millisecond keeps the loop from spinning when the setting is zero or
  // negative.
  const double poll = std::max(0.001, tunables().cancel_poll_seconds);
  while (clock::now() < end) {
    if (cancel->is_set()) return true;
    // The nap is cut to the time left so the wait does not run over by a whole poll. For a wait of
    // 1 second and a poll of 0.3, the naps are about 0.3, 0.3, 0.3 and 0.1.
    const auto left = end - clock::now();
    const auto nap = std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(poll));
    std::this_thread::sleep_for(std::min<clock::duration>(nap, left));
  }
  return false;
}

std::string report_memo_account(const ReportCredentials& credentials) {
  return credentials.database + '\n' + credentials.client_id;
}

// The result is the bare lower-case label: a pasted account address and the plain account name
// give the same text.
std::optional<std::string> normalized_subdomain_label(std::string_view database) {
  std::string s = strip_subdomain(database);
  if (!is_dns_label(s)) return std::nullopt;
  return s;
}

// Returns scheme and host without a trailing slash; callers add the path themselves.
std::string account_host(std::string_view database) {
  auto label = normalized_subdomain_label(database);
  if (!label) throw UnsafeRequestError(std::string(kInvalidSubdomain));
  return "https://" + *label + "." + ascii_lower(tunables().settings.appfolio_domain);
}

// The endpoint is appended as it stands, without escaping, so it must be a plain file name such as
// "rent_roll.json".
std::string report_url(std::string_view database, std::string_view endpoint) {
  return account_host(database) + "/api/v2/reports/" + std::string(endpoint);
}

// One request without pacing, retries or paging. A reply of 400 or above is returned, not thrown,
// so the caller must look at the status.
HttpResponse _post_report_request(const ReportCredentials& credentials, std::string_view endpoint,
                                  const std::optional<Json>& payload, double timeout_seconds) {
  const std::string url = report_url(credentials.database, endpoint);
  // An absent payload sends no body at all, which differs from a payload holding JSON null: that
  // would be sent as the text "null".
  if (!payload) return send_post(credentials, url, nullptr, timeout_seconds);
  const std::string body = payload->dump();
  return send_post(credentials, url, &body, timeout_seconds);
}

SubdomainCheck validate_appfolio_subdomain(std::string_view database) {
  if (trim_view(database).empty()) return {false, std::string(kMissingSubdomain), std::nullopt};
  const std::string sub = strip_subdomain(database);
  if (sub.empty()) return {false, std::string(kMissingSubdomain), std::nullopt};
  if (!is_dns_label(sub)) return {false, std::string(kInvalidSubdomain), std::nullopt};

  HttpRequest req;
  req.method = HttpMethod::Head;
  req.url = account_host(sub) + "/";
  req.timeout_seconds = tunables().subdomain_check_timeout;
  req.whole_request_seconds = req.timeout_seconds * tunables().report_whole_request_factor;
  req.follow_redirects = true;
  try {
    HttpResponse r = default_transport()->send(req);
    if (r.status >= 400) return {false, "Subdomain returned HTTPS " + std::to_string(r.status) + ".", sub};
  } catch (const ReportError& e) {
    return {false, std::string("Unable to reach AppFolio: ") + e.what(), sub};
  }
  return {true, std::nullopt, sub};
}

namespace {
// Sets an environment variable for this process; the C library call has a
// different name on Windows.
void set_environment_variable(const char* name, const std::string& value) {
#if defined(_WIN32)
  _putenv_s(name, value.c_str());
#else
  ::setenv(name, value.c_str(), 1);
#endif
}
}  // namespace

// Repairs variables that point to a missing certificate file and leaves good or unset ones alone.
// Changing the environment while other threads read it is not thread-safe, which is why the call
// at program load matters.
void _ensure_requests_cert_bundle() {
  namespace fs = std::filesystem;
  const std::string shipped = tunables().settings.shipped_ca_bundle;
  std::error_code ec;
  // The error_code form of is_regular_file reports trouble as false instead of throwing; an
  // exception during program load would end the process.
  if (shipped.empty() || !fs::is_regular_file(shipped, ec)) return;
  bool changed = false;
  for (const char* var : {"REQUESTS_CA_BUNDLE", "CURL_CA_BUNDLE", "SSL_CERT_FILE"}) {
    const char* v = std::getenv(var);
    if (!v || !*v) continue;
    std::error_code e2;
    if (fs::is_regular_file(v, e2)) continue;
    set_environment_variable(var, shipped);
    changed = true;
  }
  // If CURL_CA_BUNDLE named a lost file and the other two were unset, the loop repairs that one
  // and this line adds SSL_CERT_FILE. When nothing was repaired, it stays unset.
  if (changed && !std::getenv("SSL_CERT_FILE")) set_environment_variable("SSL_CERT_FILE", shipped);
}

// With a single entry there is no alternative to try, but the rules of run_fallback still apply: a
// 404 with an empty body gives an empty result instead of an exception.
const std::vector<std::string>& lease_exp_summary_endpoints() {
  static const std::vector<std::string> v = {"lease_expiration_summary.json"};
  return v;
}

// The order is the order of the attempts: run_fallback stops at the first name that gives a
// readable reply, so moving an entry can change which report is used.
const std::vector<std::string>& lease_exp_detail_endpoints() {
  static const std::vector<std::string> v = {"lease_expirations_detail.json", "lease_expiration_details.json",
                                             "lease_expiration_detail.json"};
  return v;
}

// Tried from first to last as well, with no pacing wait between the names.
const std::vector<std::string>& cash_flow_endpoints() {
  static const std::vector<std::string> v = {"twelve_month_cash_flow.json", "cash_flow_12_month.json",
                                             "cash_flow_12_months.json", "cash_flow.json",
                                             "cash_flow_12_month_report.json"};
  return v;
}

// ---------------------------------------------------------------- fetches

namespace {

// A single-request report; a paginated reply is followed like pattern A so
// no page is lost. Cancelled at any wait: the empty frame.
ReportFrame single_report(const ReportCredentials& c, const CancelFlag* cancel, std::string endpoint,
                          const Json& payload) {
  PagedFetch f{c, std::move(endpoint), payload};
  f.first_timeout = f.later_timeout = tunables().request_timeout;
  f.cancel = cancel;
  return paged_frame(f, /*keep_partial_on_cancel=*/false);
}

}  // namespace

// The page parser reads it, with the general JSON library's rules (a leading
// byte-order mark, numbers that fit a double) and the errors the reply has
// always had: nesting past MAX_REPLY_NESTING first, then text that is not
// JSON. A reply the parser reads nests no deeper than check_reply_text
// allows (it counts the same levels), so that scan is needed only to name
// the fault of a reply it cannot read.
ReportFrame _read_occupancy_reply(const std::string& body, std::optional<std::string>& next) {
  FrameBuilder fb;
  PageShape shape;
  try {
    shape = fb.add_page_text(body, PageReading::RowsOrColumns);
  } catch (const DecodeError&) {
    check_reply_text(body, "occupancy summary reply");
    throw DecodeError("The occupancy summary reply is not valid JSON.");
  }
  next.reset();
  if (shape.is_array) return fb.finish();
  if (!shape.is_object) throw DecodeError("The occupancy summary reply is neither rows nor columns.");
  next = next_link(shape.next_page_url);
  if (!shape.has_results) return ReportFrame::from_columns(std::move(shape.columns));
  if (shape.results_is_array) return fb.finish();
  if (shape.results_other.is_null()) return ReportFrame();
  if (shape.results_other.is_object()) return ReportFrame::from_json_columns(shape.results_other);
  throw DecodeError("The occupancy summary reply is neither rows nor columns.");
}

std::optional<ReportFrame> fetch_occupancy_summary(const std::string& as_of_to, const ReportCredentials& credentials,
                                                   const CancelFlag* cancel) {
  Json payload = Json::object();
  payload["as_of_to"] = as_of_to;
  PagedFetch f{credentials, "occupancy_summary.json", std::move(payload)};
  f.first_timeout = f.later_timeout = tunables().occupancy_timeout;
  f.cancel = cancel;
  return remembered<std::optional<ReportFrame>>(credentials, f.endpoint, f.payload, cancel,
                                                [&]() -> std::optional<ReportFrame> {
    std::vector<ReportFrame> pages;
    const Outcome o = run_pages(f, [&](const std::string& body) {
      std::optional<std::string> next;
      pages.push_back(_read_occupancy_reply(body, next));
      return next;
    });
    if (o != Outcome::Done) return std::nullopt;
    if (pages.size() == 1) return std::move(pages.front());
    return ReportFrame::concat(pages);
  });
}

ReportFrame fetch_unit_directory(const ReportCredentials& credentials, const CancelFlag* cancel,
                                 const UnitDirectoryOptions& options) {
  Json payload = Json::object();
  payload["properties"] = properties_filter();
  payload["unit_visibility"] = options.unit_visibility;
  if (non_empty(options.tags)) payload["tags"] = *options.tags;
  PagedFetch f{credentials, "unit_directory.json", std::move(payload)};
  f.first_timeout = tunables().request_timeout;
  f.later_timeout = tunables().unit_directory_page_timeout;
  f.cancel = cancel;
  return paged_frame(f, /*keep_partial_on_cancel=*/true);
}

// If cancelled between pages, the rows already read are dropped and the frame is empty.
ReportFrame fetch_income_register(const std::string& receipt_date_from, const std::string& receipt_date_to,
                                  const ReportCredentials& credentials, const CancelFlag* cancel,
                                  const IncomeRegisterOptions& options) {
  Json payload = Json::object();
  payload["property_visibility"] = options.property_visibility;
  payload["property_corporate_entity_combination"] =
      combination_or_default(options.property_corporate_entity_combination);
  payload["properties"] = properties_filter();
  payload["receipt_date_from"] = receipt_date_from;
  payload["receipt_date_to"] = receipt_date_to;
  return single_report(credentials, cancel, "income_register.json", payload);
}

ReportFrame fetch_expense_register(const std::string& occurred_on_from, const std::string& occurred_on_to,
                                   const ReportCredentials& credentials, const CancelFlag* cancel,
                                   const ExpenseRegisterOptions& options) {
  Json payload = Json::object();
  payload["property_visibility"] = options.property_visibility;
  // An absent or empty choice is sent as "properties_only", so the key is always filled.
  payload["property_corporate_entity_combination"] =
      combination_or_default(options.property_corporate_entity_combination);
  payload["properties"] = properties_filter();
  payload["payment_status"] = "All";
  payload["occurred_on_from"] = occurred_on_from;
  payload["occurred_on_to"] = occurred_on_to;
  return single_report(credentials, cancel, "expense_register.json", payload);
}

ReportFrame fetch_general_ledger(const ReportCredentials& credentials, const std::string& posted_on_from,
                                 const std::string& posted_on_to, const CancelFlag* cancel,
                                 const GeneralLedgerOptions& options) {
  Json payload = Json::object();
  payload["property_visibility"] = options.property_visibility;
  payload["property_corporate_entity_combination"] = options.property_corporate_entity_combination;
  payload["properties"] = properties_filter(options.properties_ids);
  payload["posted_on_from"] = posted_on_from;
  payload["posted_on_to"] = posted_on_to;
  if (non_empty(options.gl_account_ids)) payload["gl_account_ids"] = *options.gl_account_ids;
  if (non_empty(options.columns)) payload["columns"] = *options.columns;
  PagedFetch f{credentials, "general_ledger.json", std::move(payload)};
  f.first_timeout = f.later_timeout = tunables().request_timeout;
  f.later_pages_without_body = true;
  f.extra_first_wait = true;
  f.cancel = cancel;
  return paged_frame(f, /*keep_partial_on_cancel=*/true);
}

ReportFrame fetch_unpaid_charges_summary(const std::string& occurred_on_to, const ReportCredentials& credentials,
                                         const CancelFlag* cancel, const UnpaidChargesOptions& options) {
  Json payload = Json::object();
  payload["property_visibility"] = options.property_visibility;
  payload["properties"] = properties_filter();
  // The default replaces an absent list only. A list that is present but empty is sent as an empty
  // array.
  payload["tenant_statuses"] = options.tenant_statuses ? *options.tenant_statuses : default_tenant_statuses();
  payload["occurred_on_to"] = occurred_on_to;
  return single_report(credentials, cancel, "tenant_unpaid_charges_summary.json", payload);
}

ReportFrame fetch_property_directory(const ReportCredentials& credentials, const CancelFlag* cancel,
                                     const PropertyDirectoryOptions& options) {
  Json payload = Json::object();
  payload["property_visibility"] = options.property_visibility;
  payload["properties"] = properties_filter();
  PagedFetch f{credentials, "property_directory.json", std::move(payload)};
  f.first_timeout = f.later_timeout = tunables().request_timeout;
  f.cancel = cancel;
  return paged_frame(f, /*keep_partial_on_cancel=*/true);
}

ReportFrame fetch_rent_roll(const ReportCredentials& credentials, const CancelFlag* cancel,
                            const RentRollOptions& options) {
  Json payload = Json::object();
  payload["property_visibility"] = options.property_visibility;
  payload["unit_visibility"] = options.unit_visibility;
  // Without ids the "properties" key is left out entirely, whereas several other reports send the
  // filter with empty arrays.
  if (non_empty(options.properties_ids)) payload["properties"] = properties_filter(options.properties_ids);
  return single_report(credentials, cancel, "rent_roll.json", payload);
}

ReportFrame fetch_delinquency(const ReportCredentials& credentials, const CancelFlag* cancel,
                              const DelinquencyOptions& options) {
  Json payload = Json::object();
  payload["property_visibility"] = options.property_visibility;
  payload["properties"] = properties_filter(options.properties_ids);
  payload["delinquency_note_range"] = options.delinquency_note_range;
  payload["tenant_statuses"] = options.tenant_statuses ? *options.tenant_statuses : default_tenant_statuses();
  payload["include_future_dated_charges"] = options.include_future_dated_charges;
  return single_report(credentials, cancel, "delinquency.json", payload);
}

ReportFrame fetch_lease_exp_summary_by_month(const std::string& ends_on_from, const ReportCredentials& credentials,
                                             const CancelFlag* cancel, const LeaseExpSummaryOptions& options) {
  Json payload = Json::object();
  payload["property_visibility"] = options.property_visibility;
  payload["ends_on_from"] = ends_on_from;
  if (non_empty(options.properties_ids)) payload["properties"] = properties_filter(options.properties_ids);
  return fallback_frame(FallbackFetch{credentials, lease_exp_summary_endpoints(), std::move(payload), cancel});
}

ReportFrame fetch_work_orders(const std::string& from_date, const std::string& to_date,
                              const ReportCredentials& credentials, const CancelFlag* cancel,
                              const WorkOrderOptions& options) {
  Json payload = Json::object();
  payload["property_visibility"] = options.property_visibility;
  payload["property_corporate_entity_combination"] = "properties_only";
  payload["status_date_range_from"] = from_date;
  payload["status_date_range_to"] = to_date;
  payload["status_date"] = "all";
  // As with the tenant statuses, an empty list given by the caller is passed on; the full list
  // stands in only when none was given.
  payload["work_order_statuses"] = options.work_order_statuses ? *options.work_order_statuses : all_work_order_statuses();
  payload["work_order_types"] = Json::array({"unit_turn", "tenant_requested", "internal"});
  return single_report(credentials, cancel, "work_order.json", payload);
}

ReportFrame fetch_rental_applications(const std::string& received_on_from, const std::string& received_on_to,
                                      const ReportCredentials& credentials, const CancelFlag* cancel,
                                      const RentalApplicationOptions& options) {
  Json payload = Json::object();
  payload["property_visibility"] = options.property_visibility;
  payload["received_on_from"] = received_on_from;
  payload["received_on_to"] = received_on_to;
  payload["rental_applications_filter_date_range_by"] = options.filter_by;
  payload["rental_application_statuses"] =
      non_empty(options.rental_application_statuses) ? *options.rental_application_statuses : IdList{"Approved"};
  PagedFetch f{credentials, "rental_applications.json", std::move(payload)};
  f.first_timeout = f.later_timeout = tunables().request_timeout;
  f.extra_first_wait = true;
  f.retry_gateway_errors = true;
  f.cancel = cancel;
  return paged_frame(f, /*keep_partial_on_cancel=*/true, PageRule::ArraysOnly);
}

ReportFrame fetch_lease_exp_detail_by_month(const std::string& ends_on_from, const ReportCredentials& credentials,
                                            const CancelFlag* cancel, const LeaseExpDetailOptions& options) {
  Json payload = Json::object();
  payload["unit_visibility"] = options.unit_visibility;
  payload["filter_lease_date_range_by"] = options.filter_lease_date_range_by;
  payload["exclude_occupancies_with_move_out"] = options.exclude_occupancies_with_move_out;
  payload["exclude_month_to_month"] = options.exclude_month_to_month;
  payload["ends_on_from"] = ends_on_from;
  if (non_empty(options.ends_on_to)) payload["ends_on_to"] = *options.ends_on_to;
  if (options.tags) payload["tags"] = *options.tags;
  if (non_empty(options.columns)) payload["columns"] = *options.columns;
  if (non_empty(options.properties_ids)) payload["properties"] = properties_filter(options.properties_ids);
  return fallback_frame(FallbackFetch{credentials, lease_exp_detail_endpoints(), std::move(payload), cancel});
}

std::vector<Json> fetch_cash_flow_12m(const std::string& posted_on_from, const std::string& posted_on_to,
                                      const ReportCredentials& credentials, const CancelFlag* cancel,
                                      const CashFlowOptions& options) {
  Json payload = Json::object();
  payload["property_visibility"] = options.property_visibility;
  payload["property_corporate_entity_combination"] = "properties_only";
  payload["posted_on_from"] = posted_on_from;
  payload["posted_on_to"] = posted_on_to;
  payload["level_of_detail"] = options.level_of_detail;
  payload["include_zero_balance_gl_accounts"] = options.include_zero_balance_gl_accounts;
  payload["exclude_suppressed_fees"] = options.exclude_suppressed_fees;
  if (non_empty(options.properties_ids)) payload["properties"] = properties_filter(options.properties_ids);

  FallbackFetch f{credentials, cash_flow_endpoints(), std::move(payload), cancel};
  return remembered<std::vector<Json>>(credentials, f.endpoints, f.payload, cancel, [&](std::string& answered_by) {
    f.answered_by = &answered_by;
    std::vector<Json> rows;
    const bool ok = run_fallback(
        f, [&] { rows.clear(); },
        [&](const std::string& body) -> std::optional<std::string> {
          Json doc = parse_reply_ordered(body, "cash flow reply");
          Json* list = nullptr;
          std::optional<std::string> next;
          if (doc.is_array()) {
            list = &doc;
          } else if (doc.is_object()) {
            if (auto it = doc.find("results"); it != doc.end() && it->is_array()) list = &*it;
            if (auto it = doc.find("next_page_url"); it != doc.end()) next = next_link(*it);
          } else {
            throw DecodeError("The cash flow reply is neither a JSON object nor a JSON array.");
          }
          if (list)
            for (auto& row : *list) rows.push_back(std::move(row));
          return next;
        });
    if (!ok) return std::vector<Json>{};
    return rows;
  });
}

}  // namespace corvane
