// Mutations of a text for the mutation tests: bits flipped, tokens of the
// reader's grammar put in or over a character, the text cut, stretches
// removed and repeated, noise inserted. A mutated text never holds a NUL,
// so that it reads the same as a C string.
// Header only: include "Support/TextMutator.h".
#pragma once

#include <random>
#include <string>
#include <vector>

namespace TavroTest {

class TextMutator {
public:
    TextMutator(unsigned seed, std::vector<std::string> tokens) : mRandom(seed), mTokens(std::move(tokens)) {}

    // The characters of a text, each a token of its own.
    static std::vector<std::string> Characters(const char* text)
    {
        std::vector<std::string> tokens;
        for (const char* c = text; *c != 0; c++)
            tokens.push_back(std::string(1, *c));
        return tokens;
    }

    size_t Below(size_t bound) { return bound == 0 ? 0 : (size_t)(mRandom() % bound); }

    // One to four mutations of text.
    std::string Mutate(std::string text)
    {
        for (size_t count = 1 + Below(4); count > 0; count--) {
            size_t at = Below(text.size() + 1);
            switch (Below(7)) {
            case 0:
                if (!text.empty()) {
                    char& c = text[Below(text.size())];
                    c ^= (char)(1 << Below(8));
                    if (c == 0)
                        c = (char)0x80;
                }
                break;
            case 1:
                if (!mTokens.empty())
                    text.insert(at, mTokens[Below(mTokens.size())]);
                break;
            case 2:
                if (!text.empty() && !mTokens.empty())
                    text[Below(text.size())] = mTokens[Below(mTokens.size())][0];
                break;
            case 3:
                text.resize(at);
                break;
            case 4:
                text.erase(at, Below(16));
                break;
            case 5:
                text.insert(Below(text.size() + 1), text.substr(at, Below(64)));
                break;
            default:
                for (size_t noise = 1 + Below(3); noise > 0; noise--)
                    text.insert(at, 1, (char)(1 + Below(255)));
                break;
            }
        }
        return text;
    }

private:
    std::mt19937 mRandom;
    std::vector<std::string> mTokens;
};

} // namespace TavroTest
