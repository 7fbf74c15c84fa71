/* vm-errno: prints the guest's own numbers of the error codes and signals
 * the checks expect in the results, one "NAME NUMBER" line each. They may
 * differ between architectures (EOVERFLOW is 75 on most, 79 on MIPS), so
 * the checks on the host take them from here, as the guest's headers have
 * them.
 */
#include <errno.h>
#include <signal.h>
#include <stdio.h>

int main(void) {
    static const struct {
        const char* name;
        int number;
    } codes[] = {
        {"EOVERFLOW", EOVERFLOW},
        {"SIGKILL", SIGKILL},
    };
    for (size_t i = 0; i < sizeof codes / sizeof codes[0]; ++i) {
        (void)printf("%s %d\n", codes[i].name, codes[i].number);
    }
    return 0;
}
