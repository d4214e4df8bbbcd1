/*
 * A detached thread owns all three callables by move, so the caller can return at once; the
 * outcome travels back inside the posted closure together with the done callback.
 */
#include "app/own_thread.hpp"

#include <exception>
#include <thread>
#include <utility>

namespace corvane {

void run_on_own_thread(UiPoster post, std::function<void()> work, std::function<void(const std::string&)> done) {
  std::thread([post = std::move(post), work = std::move(work), done = std::move(done)]() mutable {
    std::string problem;
    try {
      work();
    } catch (const std::exception& e) {
      problem = e.what();
    }
    post([done = std::move(done), problem = std::move(problem)] { done(problem); });
  }).detach();
}

}  // namespace corvane
