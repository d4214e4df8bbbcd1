/*
 * Answers the requests meant for the simulator's own service host. The caller checks the token
 * first with token_ok and hands the verdict to handle, which routes by path and method and passes
 * accepted POSTs to handle_post. The FAQ, the manifest, its availability flag and the error
 * reports share one mutex, since setters may run while requests are being served. The queue is
 * called without that mutex. FAQ and manifest are kept as finished JSON text, so a GET only copies
 * them out.
 */
#include "sim_backend.hpp"

#include <stdexcept>

#include "sim_http.hpp"
#include "sim_tls.hpp"

namespace corvane::sim::detail {
namespace {

using nlohmann::json;

// The trailing slash matters: handle_post cuts off exactly this length, and what remains is the
// bare action name.
constexpr std::string_view kQueuePrefix = "/auto-run/queue/";

// The manifest with "signature" over its canonical form (without it).
std::string signed_manifest(json manifest) {
  // A signature cannot cover itself, so an old one goes first. The JSON library keeps object keys
  // sorted, so dump() gives the same bytes whatever order the members were added in; a verifier
  // must drop the member and dump the same way.
  manifest.erase("signature");
  manifest["signature"] = sign_base64(manifest.dump());
  return manifest.dump();
}

}  // namespace

// The options are held by reference and must outlive this object. default_faq() reads today_,
// which works because today_ is declared, and so initialised, before faq_.
ServiceBackend::ServiceBackend(const SimOptions& options, Day today, std::uint64_t id_key)
    : opt_(options), today_(today), queue_(options, id_key), faq_(default_faq()) {}

bool ServiceBackend::token_ok(const httplib::Request& req) const {
  // With no token configured, every request matches.
  if (opt_.backend_token.empty()) return true;
  if (req.has_header(kBackendTokenHeader) && same_secret(req.get_header_value(kBackendTokenHeader), opt_.backend_token)) {
    return true;
  }
  const std::string auth = req.get_header_value("Authorization");
  // "bearer " is 7 characters long, and the test for more than 7 keeps an empty token from being
  // compared. "Bearer abc" yields "abc".
  return auth.size() > 7 && iequals(auth.substr(0, 7), "bearer ") && same_secret(auth.substr(7), opt_.backend_token);
}

void ServiceBackend::handle(const httplib::Request& req, const std::string& body, httplib::Response& res,
                            bool token_matched) {
  const std::string& path = req.path;
  if (path == "/" && (req.method == "GET" || req.method == "HEAD")) {
    res.set_content("corvane-sim service backend\n", "text/plain; charset=utf-8");
    return;
  }
  // rfind with position 0 is a prefix test. The method is checked before the token, so a GET here
  // gets 405 even without a token.
  if (path.rfind(kQueuePrefix, 0) == 0 || path == "/error-log") {
    if (req.method != "POST") {
      answer_error(res, 405, "Method Not Allowed", "Use POST.");
    } else if (!token_matched) {
      answer_error(res, 401, "Unauthorized", "A valid backend access token is required.");
    } else {
      handle_post(path, body, res);
    }
    return;
  }
  if (path == "/faq" && req.method == "GET") {
    std::lock_guard lock(mu_);
    set_json(res, faq_);
    return;
  }
  if (path == "/updates" && req.method == "GET") {
    std::lock_guard lock(mu_);
    if (updates_available_) set_json(res, manifest_);
    else answer_error(res, 404, "Not Found", "No update available.");
    return;
  }
  answer_error(res, 404, "Not Found", "No such endpoint.");
}

void ServiceBackend::handle_post(const std::string& path, const std::string& raw_body, httplib::Response& res) {
  // With exceptions switched off, bad JSON comes back as a discarded value instead of throwing.
  const json body = json::parse(raw_body, nullptr, false);
  if (body.is_discarded() || !body.is_object()) {
    answer_error(res, 400, "Bad Request", "The request body must be a JSON object.");
    return;
  }
  if (path == "/error-log") {
    std::size_t id = 0;
    {
      std::lock_guard lock(mu_);
      // The report is kept as the raw text received. Its ID is the list's size after the push,
      // read under the same lock so that two requests can't share one; after clear_error_reports()
      // the IDs start again at 1.
      error_reports_.push_back(raw_body);
      id = error_reports_.size();
    }
    set_json(res, json{{"status", "recorded"}, {"id", id}}.dump());
    return;
  }
  const std::string action = path.substr(kQueuePrefix.size());
  if (!AutoRunQueue::is_action(action)) {
    answer_error(res, 404, "Not Found", "Unknown queue action.");
    return;
  }
  // Only BadRequest becomes a 400; other exceptions pass through to the caller.
  try {
    set_json(res, queue_.act(action, body).dump());
  } catch (const BadRequest& ex) {
    answer_error(res, 400, "Bad Request", ex.what());
  }
}

std::string ServiceBackend::default_faq() const {
  // The entries differ in shape on purpose of coverage: a group under "items", a group under
  // "entries" with short keys and an answer given as lines, and a question outside any group.
  json doc = {
      {"updated_at", iso_date(today_ - 30)},
      {"faqs",
       json::array({
           {{"title", "Getting started"},
            {"items", json::array({
                          {{"question", "Which credentials do I need?"},
                           {"answer", "Your AppFolio subdomain, an API client ID and its client secret."}},
                          {{"question", "Why does the first load take a while?"},
                           {"answer", "Reports are requested one after another with a short pause between them."}},
                      })}},
           {{"title", "Occupancy"},
            {"entries", json::array({
                            {{"q", "How is occupancy weighted?"},
                             {"a", json::array({"By the number of units of each property.", "", "Vacant units count as unoccupied."})}},
                        })}},
           {{"question", "Where are my credentials kept?"},
            {"answer", "Only in your system keychain, and only when you choose Remember me."}},
       })},
  };
  return doc.dump();
}

void ServiceBackend::publish_default_manifest(const std::string& base_url) {
  json m = {
      {"latest_version", opt_.update_latest_version},
      {"download_url", opt_.update_download_url.empty() ? base_url + "/downloads/latest" : opt_.update_download_url},
      {"release_notes", opt_.update_release_notes},
      {"published_at", iso_date(today_ - 3)},
      {"channel", "stable"},
  };
  std::lock_guard lock(mu_);
  manifest_ = signed_manifest(m);
  // An empty version means there is no update, and GET /updates then answers 404.
  updates_available_ = !opt_.update_latest_version.empty();
}

void ServiceBackend::set_manifest(const std::string& json_object, bool sign) {
  const json m = json::parse(json_object, nullptr, false);
  if (m.is_discarded() || !m.is_object()) throw std::invalid_argument("corvane-sim: the manifest must be a JSON object");
  // Unsigned text is kept byte for byte, including any signature it already carries. Parsing and
  // signing come before the lock, so a throw leaves the old manifest in place.
  const std::string body = sign ? signed_manifest(m) : json_object;
  std::lock_guard lock(mu_);
  manifest_ = body;
  // Setting a manifest also undoes an earlier set_updates_available(false).
  updates_available_ = true;
}

void ServiceBackend::set_updates_available(bool available) {
  std::lock_guard lock(mu_);
  updates_available_ = available;
}

void ServiceBackend::set_faq(const std::string& json_text) {
  std::lock_guard lock(mu_);
  // The text is not parsed, so GET /faq serves it exactly as given, even if it is no JSON.
  faq_ = json_text;
}

std::vector<std::string> ServiceBackend::error_reports() const {
  std::lock_guard lock(mu_);
  return error_reports_;
}

void ServiceBackend::clear_error_reports() {
  std::lock_guard lock(mu_);
  error_reports_.clear();
}

}  // namespace corvane::sim::detail
