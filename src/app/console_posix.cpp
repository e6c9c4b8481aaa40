#include "console.h"

namespace Console {

void attachToStarter()
{
    // Standard input, output and error are the terminal's, or what the caller redirected.
}

} // namespace Console
