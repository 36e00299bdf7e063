#include "engine/check_engine.h"

namespace velm {

void CheckEngine::MatchDuplicates() {}

}  // namespace velm
