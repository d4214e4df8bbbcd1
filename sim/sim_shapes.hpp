#pragma once
// Reply shapes of the report endpoints: which shape each endpoint answers
// with now (set while running, set in the options, drawn from the shape
// seed, or plain). The names of the forms are read and written here too.
// Thread-safe.
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "sim_reports.hpp"
#include "simulator.hpp"

namespace corvane::sim::detail {

// Throws std::invalid_argument for an unknown endpoint, and for a
// column-wise shape anywhere but the occupancy summary.
void check_shape(const std::string& endpoint, const ReplyShape& shape);
// The first endpoint name of the report `e` answers for.
const std::string& first_name(const EndpointInfo& e);
// The shape a seed draws for an endpoint (the same for all its names).
ReplyShape drawn_shape(std::uint64_t seed, const EndpointInfo& e);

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
