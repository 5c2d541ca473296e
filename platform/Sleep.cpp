#include "platform/Sleep.h"

#include <chrono>
#include <thread>

namespace satview {

void Sleep(unsigned milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

}  // namespace satview
