#include "lib/failure.h"

int main() {
    corvane::lib::panic_checkpoint("main");
    return 0;
}
