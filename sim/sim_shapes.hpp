#pragma once
// Reply shapes of the report endpoints: which shape each endpoint answers
// with now (set while running, set in the options, drawn from the shape
// seed, or plain). The names of the forms are read and written here too.
// Thread-safe.
#include <map>
#include <mutex>
#include <string>

#include "sim_reports.hpp"
#include "simulator.hpp"

namespace corvane::sim::detail {

class ReplyShapes {
 public:
  // Checks the options' shapes (std::invalid_argument).
  explicit ReplyShapes(const SimOptions& options);

  void set(const std::string& endpoint, const ReplyShape& shape);
  void clear();
  // Under the endpoint's own name, then its report's first name.
  ReplyShape of(const EndpointInfo& e) const;

 private:
  const SimOptions& opt_;
  mutable std::mutex mu_;
  std::map<std::string, ReplyShape> set_;
};

}  // namespace corvane::sim::detail
