// The key decoder over arbitrary terminal input, once with all of it at hand
// and once arriving a few bytes at a time: both must give the same keys, and
// every answer must keep to the decoder's contract.
#include "platform/key_decoder.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

void fail(const char *what) {
    std::fprintf(stderr, "key decoder: %s\n", what);
    std::abort();
}

platform::DecodedKey checked(const unsigned char *bytes, std::size_t count, bool moreMayCome,
                             platform::SequenceRest rest) {
    const platform::DecodedKey k = platform::decodeKey(bytes, count, moreMayCome, rest);
    switch (k.result) {
    case platform::KeyDecodeResult::needMore:
        if (count > 0 && !moreMayCome) fail("asks for more after the wait ran out");
        if (count >= platform::longestKeySequence) fail("asks for more past the longest sequence");
        if (count > 0 && rest != platform::SequenceRest::none)
            fail("waits for a rest it could drop");
        if (k.consumed != 0) fail("takes bytes while asking for more");
        break;
    case platform::KeyDecodeResult::key:
        if (k.codeCount != 1 && k.codeCount != 2) fail("a key of no codes");
        if (k.codeCount == 2 && k.codes[0] != 0) fail("a two-code key not led by 0");
        if (k.rest != platform::SequenceRest::none) fail("a key with a rest to come");
        [[fallthrough]];
    case platform::KeyDecodeResult::swallowed:
        if (k.consumed == 0 || k.consumed > count) fail("takes no bytes or more than there are");
        if (k.rest != platform::SequenceRest::none && k.consumed != count &&
            k.consumed != platform::longestKeySequence)
            fail("a rest to come with bytes still at hand");
        break;
    }
    return k;
}

// What a reader makes of the input: keys as "k<codes>", each run of swallowed
// bytes as "s" (how a sequence's bytes arrive may split it in parts).
std::string decodeAll(const std::vector<unsigned char> &input,
                      const std::vector<std::size_t> &arrivals) {
    std::string keys;
    std::size_t at = 0, have = 0, next = 0;
    platform::SequenceRest rest = platform::SequenceRest::none;
    bool swallowing = false; // the last answer swallowed bytes
    for (;;) {
        const bool more = have < input.size();
        const platform::DecodedKey k = checked(input.data() + at, have - at, more, rest);
        if (k.result == platform::KeyDecodeResult::needMore) {
            if (!more) break;
            have = std::min(input.size(),
                            have + (next < arrivals.size() ? arrivals[next++] : input.size()));
            continue;
        }
        if (k.result == platform::KeyDecodeResult::key) {
            keys += 'k';
            for (int i = 0; i < k.codeCount; ++i)
                keys += static_cast<char>(k.codes[i]);
        } else if (!swallowing) {
            keys += 's';
        }
        swallowing = k.result == platform::KeyDecodeResult::swallowed;
        rest = k.rest;
        at += k.consumed;
    }
    if (at != input.size()) fail("input left undecoded");
    return keys;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    std::vector<std::size_t> arrivals;
    const int pieces = in.ConsumeIntegralInRange<int>(0, 16);
    for (int i = 0; i < pieces; ++i)
        arrivals.push_back(in.ConsumeIntegralInRange<std::size_t>(1, 8));
    const std::vector<unsigned char> input = in.ConsumeRemainingBytes<unsigned char>();
    const std::string whole = decodeAll(input, {input.size()});
    const std::string piecewise = decodeAll(input, arrivals);
    if (whole != piecewise) fail("the keys depend on how the input arrived");
    return 0;
}
