#include "core/log.hpp"

int main() {
  qorvan::core::log_line("backend: starting");
  return 0;
}
