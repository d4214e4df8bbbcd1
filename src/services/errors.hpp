#pragma once
// Failure kinds of the reporting client, kept apart so callers can decide
// between "server said no", "could not reach the server" and "reply was not
// what we expected". Each failure keeps its type from the transport through
// paging and endpoint fallbacks up to the window's error handling.
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace corvane {

// Base of every failure raised by the reporting client and the transport.
class ReportError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The server answered with a status of 400 or more. `status` is absent only
// for errors built from a text alone (kept for callers outside the report
// client); the window treats those as a lost connection.
class HttpStatusError : public ReportError {
 public:
  HttpStatusError(std::optional<int> status, std::string body, const std::string& message)
      : ReportError(message), status_(status), body_(std::move(body)) {}
  const std::optional<int>& status() const { return status_; }
  const std::string& body() const { return body_; }

 private:
  std::optional<int> status_;
  std::string body_;
};

// Where a request without an HTTP answer failed.
enum class TransportFailure {
  Refused,      // no connection could be made (refused, network or host unreachable)
  Reset,        // the connection was reset, dropped or closed before the whole reply
  NameLookup,   // the host name could not be resolved
  Timeout,      // the connection attempt or a wait for data timed out
  Certificate,  // the server's certificate could not be verified (or no trust store)
  Tls,          // the TLS handshake failed for another reason
  Other,        // anything else: malformed URL, too many redirects, out of resources
};

// "refused", "reset", "name lookup", "timeout", "certificate", "tls", "other".
constexpr std::string_view transport_failure_name(TransportFailure kind) {
  switch (kind) {
    case TransportFailure::Refused: return "refused";
    case TransportFailure::Reset: return "reset";
    case TransportFailure::NameLookup: return "name lookup";
    case TransportFailure::Timeout: return "timeout";
    case TransportFailure::Certificate: return "certificate";
    case TransportFailure::Tls: return "tls";
    case TransportFailure::Other: break;
  }
  return "other";
}

// The request never got an HTTP answer.
class TransportError : public ReportError {
 public:
  explicit TransportError(const std::string& message, TransportFailure kind = TransportFailure::Other)
      : ReportError(message), kind_(kind) {}
  TransportFailure kind() const { return kind_; }
  // Refused, reset, name look-up or time-out: the network or the server is
  // (for now) out of reach, so trying again later may well succeed.
  bool lost_connection() const {
    return kind_ == TransportFailure::Refused || kind_ == TransportFailure::Reset ||
           kind_ == TransportFailure::NameLookup || kind_ == TransportFailure::Timeout;
  }
  // The secure channel itself could not be trusted or set up; retrying
  // does not help until something on this computer or the network changes.
  bool secure_channel() const {
    return kind_ == TransportFailure::Certificate || kind_ == TransportFailure::Tls;
  }

 private:
  TransportFailure kind_;
};

// The answer arrived but its body is not the JSON shape we need.
class DecodeError : public ReportError {
 public:
  using ReportError::ReportError;
};

// Why a reply was refused before anything parsed it.
enum class ReplyProblem {
  TooLarge,  // larger than the reply limit (announced, counted, or as text)
  NotUtf8,   // bytes that are not UTF-8 text
  TooDeep,   // arrays or objects nested deeper than any real reply
};

// The answer arrived but cannot be read safely; what() says why, for the user.
class UnreadableReplyError : public DecodeError {
 public:
  UnreadableReplyError(ReplyProblem problem, const std::string& message) : DecodeError(message), problem_(problem) {}
  ReplyProblem problem() const { return problem_; }

 private:
  ReplyProblem problem_;
};

// A request the client refuses to send (for example a page link that would
// carry the credentials to another host). Nothing was sent.
class UnsafeRequestError : public ReportError {
 public:
  using ReportError::ReportError;
};

}  // namespace corvane
