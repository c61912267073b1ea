// The file-size helper.
#include "LoadingScreen/Stages/LoaderTransfer.h"

#include "Platform/File.h"

namespace Tavro
{

_qword SizeOfPath(StringPtr path)
{
    File file;
    if (!file.OpenRead(path))
        return 0;
    return file.GetSize();
}

} // namespace Tavro
