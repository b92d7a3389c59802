#include "commands.h"
namespace zorcli {
int run_repair(const RepairOptions &) { return 1; }
}
