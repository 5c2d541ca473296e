#pragma once

#include <signal.h>

namespace satview {

// Installs Handler for SIGINT and SIGTERM for the life of the object (with
// Flags such as SA_RESETHAND), restoring the earlier handlers after.
class TInterruptHandlers {
 public:
  explicit TInterruptHandlers(void (*Handler)(int), int Flags = 0) {
    struct sigaction action {};
    action.sa_handler = Handler;
    action.sa_flags = Flags;
    sigemptyset(&action.sa_mask);
    sigaddset(&action.sa_mask, SIGINT);
    sigaddset(&action.sa_mask, SIGTERM);
    sigaction(SIGINT, &action, &int_);
    sigaction(SIGTERM, &action, &term_);
  }
  ~TInterruptHandlers() {
    sigaction(SIGINT, &int_, nullptr);
    sigaction(SIGTERM, &term_, nullptr);
  }
  TInterruptHandlers(const TInterruptHandlers&) = delete;
  TInterruptHandlers& operator=(const TInterruptHandlers&) = delete;

 private:
  struct sigaction int_ {};
  struct sigaction term_ {};
};

}  // namespace satview
