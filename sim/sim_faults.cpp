/*
 * Keeps the faults that tests set and applies them to answers. take picks at most one fault for a
 * request and counts it down; apply_early may then answer in its place, and apply_late alters a
 * real answer. Faults about pace or size move the body out of the response and stream it through a
 * content provider. Those providers capture this table, so it must outlive the answers being sent,
 * and they watch the shared stopping flag so that shutdown need not wait for them.
 */
#include "sim_faults.hpp"

#include <sys/socket.h>

#include <algorithm>
#include <memory>
#include <thread>

#include <nlohmann/json.hpp>
#include <openssl/ssl.h>

#include "sim_http.hpp"

namespace corvane::sim::detail {
namespace {

using nlohmann::json;

// The answer with f.nest_members holding arrays nested f.nest_depth deep.
// The nesting is written as text: the JSON library would recurse through it.
std::string nested_answer(const std::string& body, const Fault& f) {
  json answer = json::parse(body, nullptr, false);
  if (answer.is_discarded() || !answer.is_object()) answer = json::object();
  // Members to be nested are removed first, or their keys would appear twice.
  for (const auto& m : f.nest_members) answer.erase(m);
  std::string out = answer.dump();
  out.pop_back();  // the closing brace
  const std::string deep = std::string(f.nest_depth, '[') + std::string(f.nest_depth, ']');
  for (const auto& m : f.nest_members) {
    // A size above 1 means something follows the opening brace, so a comma is due. {"a":1} with
    // member "b" and depth 2 becomes {"a":1,"b":[[]]}.
    if (out.size() > 1) out.push_back(',');
    out += json(m).dump() + ":" + deep;
  }
  return out + "}";
}

// An answer's body and type, taken out of it for a content provider to
// stream.
struct StreamedBody {
  // Shared, because the provider is a copyable function that runs after the handler has returned;
  // its copies use one text.
  std::shared_ptr<const std::string> text;
  std::string type;
};

StreamedBody take_body(httplib::Response& res) {
  StreamedBody out{std::make_shared<const std::string>(std::move(res.body)), content_type_of(res)};
  res.body.clear();
  // The provider setters write Content-Type themselves, so the old header goes once its value has
  // been read.
  res.headers.erase("Content-Type");
  return out;
}

std::chrono::steady_clock::duration seconds_of(double seconds) {
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
}

}  // namespace

void FaultTable::set(const std::string& key, Fault fault) {
  std::lock_guard lock(mu_);
  if (fault.times == 0) {
    faults_.erase(key);
    return;
  }
  faults_[key] = std::move(fault);
}

void FaultTable::clear(const std::string& key) {
  std::lock_guard lock(mu_);
  faults_.erase(key);
}

void FaultTable::clear() {
  std::lock_guard lock(mu_);
  faults_.clear();
}

std::optional<Fault> FaultTable::take(const httplib::Request& req, const std::string& endpoint) {
  std::lock_guard lock(mu_);
  // The narrowest key comes first, and the search ends at the first match. The lock spans lookup
  // and countdown, so two requests can't both take a fault's last use.
  for (const std::string& key : {req.method + " " + req.path, endpoint, req.path, std::string("*")}) {
    auto it = faults_.find(key);
    if (it == faults_.end()) continue;
    Fault f = it->second;
    // A fault with 2 uses drops to 1, then to 0 and is erased. A negative count is never lowered,
    // so that fault stays until it is cleared or replaced.
    if (it->second.times > 0 && --it->second.times == 0) faults_.erase(it);
    return f;
  }
  return std::nullopt;
}

template <class Going>
bool FaultTable::hold(std::chrono::steady_clock::duration time, Going going) const {
  // The end is fixed up front, so the steps don't add up to drift. Sleeping 10 ms at a time bounds
  // how late a stop is noticed; a zero time returns true at once.
  const auto end = std::chrono::steady_clock::now() + time;
  while (std::chrono::steady_clock::now() < end) {
    if (stopping_ || !going()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

bool FaultTable::apply_early(const Fault& f, const httplib::Request& req, httplib::Response& res) const {
  // A delay combines with the faults below, and also with the real answer when none of them
  // applies. When the simulator stops, the wait is cut short and the request carries on.
  if (f.delay_seconds > 0) hold(seconds_of(f.delay_seconds), [] { return true; });
  if (f.drop_connection) {
    if (req.ssl != nullptr) {
      const int fd = SSL_get_fd(req.ssl);
      // shutdown ends the traffic but leaves the descriptor open, because the HTTP library still
      // owns it and will close it. A negative descriptor means the TLS session has no socket.
      if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
    }
    res.status = 500;
    return true;
  }
  if (!f.redirect_to.empty()) {
    // 307 makes the client repeat the POST with its body, whereas clients commonly turn a POST
    // into a GET on 302.
    res.status = req.method == "POST" ? 307 : 302;
    res.set_header("Location", f.redirect_to);
    return true;
  }
  if (f.status != 0) {
    res.status = f.status;
    // The type is judged by the first character alone, so a body that starts like JSON but is
    // broken still goes out as JSON.
    const bool looks_json = !f.body.empty() && (f.body.front() == '{' || f.body.front() == '[');
    if (looks_json) set_json(res, f.body);
    else res.set_content(f.body, "text/plain; charset=utf-8");
    shape_body(f, res);
    return true;
  }
  if (f.malformed_json) {
    res.status = 200;
    set_json(res, "<html><body>Service temporarily unavailable</body></html> {not json");
    return true;
  }
  return false;
}

void FaultTable::apply_late(const Fault& f, httplib::Response& res) const {
  if (f.header_bytes > 0) res.set_header("X-Padding", std::string(f.header_bytes, 'p'));
  // Halving must come before shape_body, which may move the body out of the response. A body of
  // 101 bytes keeps 50, and a body of 1 byte keeps it.
  if (f.truncated_json && !res.body.empty()) {
    res.body.resize(std::max<std::size_t>(1, res.body.size() / 2));
  }
  shape_body(f, res);
  if (f.stall_body) stall(res);
}

void FaultTable::shape_body(const Fault& f, httplib::Response& res) const {
  if (f.nest_depth > 0) {
    res.body = nested_answer(res.body, f);
    res.set_header("Content-Type", kJsonType);
  }
  // Trickling wins when both are set, as the body can be handed to only one provider.
  if (f.trickle_seconds > 0) {
    trickle(res, f.trickle_seconds);
  } else if (f.padded_bytes > 0) {
    pad(res, f.padded_bytes, f.padded_unannounced);
  }
}

// One byte every `seconds`: the body, then blanks for ever.
void FaultTable::trickle(httplib::Response& res, double seconds) const {
  const StreamedBody body = take_body(res);
  const auto step = seconds_of(seconds);
  res.set_chunked_content_provider(body.type.c_str(), [this, text = body.text, step](std::size_t offset,
                                                                                    httplib::DataSink& sink) {
    // The wait comes before each byte, the first included. Returning false makes the library give
    // up the connection.
    if (!hold(step, [] { return true; }) || !sink.is_writable()) return false;
    // Blanks are legal after a JSON value, so the client has a complete document but never sees
    // the answer end.
    const char c = offset < text->size() ? (*text)[offset] : ' ';
    return sink.write(&c, 1);
  });
}

// The body and blanks up to `total` bytes, a block at a time.
void FaultTable::pad(httplib::Response& res, std::uint64_t total, bool unannounced) const {
  const StreamedBody body = take_body(res);
  auto write_from = [this, text = body.text, total](std::size_t offset, httplib::DataSink& sink) {
    if (stopping_ || !sink.is_writable()) return false;
    // Needed for the chunked form, which ends only when told to; with an announced length the
    // library stops by itself.
    if (offset >= total) {
      sink.done();
      return true;
    }
    static const std::string blanks(64 * 1024, ' ');
    if (offset < text->size()) return sink.write(text->data() + offset, text->size() - offset);
    // For a body of 100 bytes and a total of 70000, the writes are 100, then 65536, then the last
    // 4364.
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(blanks.size(), total - offset));
    return sink.write(blanks.data(), n);
  };
  if (unannounced) {
    res.set_chunked_content_provider(body.type.c_str(), write_from);
  } else {
    res.set_content_provider(static_cast<std::size_t>(total), body.type.c_str(),
                             [write_from](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                               return write_from(offset, sink);
                             });
  }
}

// Headers (with the real length) and a little of the body go out; the rest
// never comes.
void FaultTable::stall(httplib::Response& res) const {
  const StreamedBody body = take_body(res);
  // At most half the body and at most 256 bytes: 300 gives 150, 2000 gives 256.
  const std::size_t sent = std::min<std::size_t>(body.text->size() / 2, 256);
  res.set_content_provider(body.text->size(), body.type.c_str(),
                           [this, text = body.text, sent](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                             if (offset < sent) {
                               sink.write(text->data() + offset, sent - offset);
                               return true;
                             }
                             // The announced length keeps the client waiting. This ends after ten
                             // minutes, when the client leaves or when the simulator stops, and
                             // false then breaks the connection.
                             hold(std::chrono::minutes(10), [&sink] { return sink.is_writable(); });
                             return false;
                           });
}

}  // namespace corvane::sim::detail
