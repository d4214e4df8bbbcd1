#pragma once
// Failure kinds of the reporting client, kept apart so callers can decide
// between "server said no", "could not reach the server" and "reply was not
// what we expected".
#include <optional>
#include <stdexcept>
#include <string>

namespace corvane {

// Base of every failure raised by the reporting client and the transport.
class ReportError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The server answered with a status of 400 or more. `status` is absent when
// the error was built from a text alone (endpoint fallbacks that all failed).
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

// The request never got an HTTP answer: refused, reset, dropped, timed out,
// name look-up failed, TLS verification failed, malformed URL.
class TransportError : public ReportError {
 public:
  using ReportError::ReportError;
};

// The answer arrived but its body is not the JSON shape we need.
class DecodeError : public ReportError {
 public:
  using ReportError::ReportError;
};

// A request the client refuses to send (for example a page link that would
// carry the credentials to another host). Nothing was sent.
class UnsafeRequestError : public ReportError {
 public:
  using ReportError::ReportError;
};

}  // namespace corvane
