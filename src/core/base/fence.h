// The outermost frame of every thread the agent starts. An exception that reaches it ends that
// thread's own work (its connection, its share of a listing), never the process: it is reported as
// one line on standard error and swallowed.
#pragma once

#include <exception>
#include <string_view>

namespace kestrow {

// Writes "<what> stopped: <reason>" to standard error in one write; allocates nothing.
void reportEscaped(std::string_view what, std::string_view reason) noexcept;

// Runs `work()`, stopping any exception at this frame.
template <class Work>
void fenced(std::string_view what, Work&& work) noexcept {
  try {
    work();
  } catch (const std::exception& failure) {
    reportEscaped(what, failure.what());
  } catch (...) {
    reportEscaped(what, "unknown exception");
  }
}

}  // namespace kestrow
