// The game page's list values.
#include "Common/GameParams.h"

#include "Common/StringFormatter.h"

namespace Tavro
{

void GameParam::SplitList(StringPtr value, Array<String>& parts)
{
    StringFormatter::Split(value, parts, L"|", L" \t");
}

} // namespace Tavro
