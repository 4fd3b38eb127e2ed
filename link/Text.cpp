/*
 * Writes numbers and the clock as text: itoa produces its digits lowest first and has reverse swap
 * the buffer into reading order in place, while timestamp stands apart.
 */
#include "link/Text.h"

#include <sys/time.h>

#include <cstdio>
#include <cstring>
#include <ctime>

void reverse(char* text) {
    size_t n = std::strlen(text);
    // An empty text gives j = 0, so the loop does not run and n - 1 cannot wrap round.
    for (size_t i = 0, j = n ? n - 1 : 0; i < j; ++i, --j) {
        char c = text[i];
        text[i] = text[j];
        text[j] = c;
    }
}

char* itoa(int value, char* text, int base) {
    if (base < 2 || base > 36) {
        text[0] = '\0';
        return text;
    }
    // Work on the magnitude as unsigned so that INT_MIN has one too.
    unsigned long long magnitude = value < 0 ? 0ULL - static_cast<unsigned long long>(static_cast<long long>(value))
                                             : static_cast<unsigned long long>(value);
    int i = 0;
    // The body runs once even for 0, which so yields "0". For -255 in base 16 it writes "ff", the
    // sign makes that "ff-", and reverse gives "-ff".
    do {
        unsigned digit = static_cast<unsigned>(magnitude % static_cast<unsigned>(base));
        text[i++] = static_cast<char>(digit < 10 ? '0' + digit : 'a' + digit - 10);
        magnitude /= static_cast<unsigned>(base);
    } while (magnitude > 0);
    if (value < 0) text[i++] = '-';
    text[i] = '\0';
    reverse(text);
    return text;
}

std::string timestamp() {
    struct timeval now;
    gettimeofday(&now, nullptr);
    struct tm utc;
    time_t seconds = now.tv_sec;
    gmtime_r(&seconds, &utc);
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%d/%02d/%02d %d:%02d:%02d.%03d", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(now.tv_usec / 1000));
    return buffer;
}
