// One compiled regular expression (case-sensitive, no options) that reports
// the UTF-16 ranges of its matches in a text.
#pragma once

#include "Common/String.h"

namespace Tavro {

class RegexMatcher {
public:
    RegexMatcher();
    ~RegexMatcher();
    RegexMatcher(const RegexMatcher&) = delete;
    RegexMatcher& operator=(const RegexMatcher&) = delete;

    // Replaces the expression held so far. A pattern that does not compile
    // leaves the matcher empty (it then finds nothing).
    void Compile(StringPtr pattern);

    // Writes the begin (inclusive) and end (exclusive) of up to maxCount
    // matches, left to right; only the first when all is false. Returns the
    // number of ranges written.
    int FindMatches(StringPtr text, int* begins, int* ends, int maxCount, bool all) const;

    // Destroys the expression, if any.
    void Release();

    // The text with every character that means something in a pattern
    // escaped, for placing outside text (a cookie name) into a pattern.
    static String EscapeLiteral(StringPtr text);

private:
    void* mExpression; // the compiled expression, null when none
};

} // namespace Tavro
