#include "app/process_exit.h"

#include <unistd.h>

namespace vesk {

void exitProcessNow(int code) {
    ::_exit(code);
}

} // namespace vesk
