#pragma once
// Fault injection: the table of faults set by key, and how a fault bends
// the answer to a request.
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include <httplib.h>

#include "simulator.hpp"

namespace corvane::sim::detail {

class FaultTable {
 public:
  // Answers that wait (delays, trickles, stalls) end once `stopping` is set.
  explicit FaultTable(const std::atomic<bool>& stopping) : stopping_(stopping) {}

  // A fault with `times` 0 removes the key's fault.
  void set(const std::string& key, Fault fault);
  void clear(const std::string& key);
  void clear();

  // The first fault set under "<METHOD> <path>", the endpoint, the path or
  // "*", in that order, counted down once.
  std::optional<Fault> take(const httplib::Request& req, const std::string& endpoint);

  // Faults that answer in place of the real answer: true when this one did.
  bool apply_early(const Fault& f, const httplib::Request& req, httplib::Response& res) const;
  // Faults that bend the real answer.
  void apply_late(const Fault& f, httplib::Response& res) const;

 private:
  // The body faults that also bend a fault's own answer: nesting,
  // trickling and padding.
  void shape_body(const Fault& f, httplib::Response& res) const;
  void trickle(httplib::Response& res, double seconds) const;
  void pad(httplib::Response& res, std::uint64_t total, bool unannounced) const;
  void stall(httplib::Response& res) const;
  // Waits `time` in small steps while `going` holds; false when the
  // simulator began stopping or `going` stopped holding first.
  template <class Going>
  bool hold(std::chrono::steady_clock::duration time, Going going) const;

  const std::atomic<bool>& stopping_;
  std::mutex mu_;
  std::map<std::string, Fault> faults_;
};

}  // namespace corvane::sim::detail
