/*
 * Computes Num results on raw 32-bit words. Values are unpacked by bit_cast as i32 or f32,
 * computed either as wrapping u32 arithmetic or in double precision, and packed back by FloatWord
 * or IntWord. ComputeNum picks the integer or the double path from the two type words. Comparisons
 * share Compare on both paths and write only a 0 or 1 word.
 */
#include "script/expression/ScriptNumbers.h"

#include "script/base/ScriptValue.h"

#include <bit>
#include <cmath>
#include <limits>

namespace script {

namespace {

constexpr i32 kIntMin = std::numeric_limits<i32>::min();

// Every FloatOperation and ApplyNumFunction result is rounded to f32 here, once.
u32 FloatWord(f64 value) {
    return std::bit_cast<u32>(static_cast<f32>(value));
}

u32 IntWord(i32 value) {
    return std::bit_cast<u32>(value);
}

// Int Power: the power in double, truncated toward zero to 64 bits; the low 32 bits.
u32 IntPower(i32 base, i32 exponent) {
    const f64 power = std::pow(f64(base), f64(exponent));
    // 3^21 = 10460353203 fits, and its low 32 bits give 1870418611. An exponent of -1 gives 0.5,
    // which truncates to 0. 2^63 is out of range and gives i64 min, whose low bits are 0.
    const bool fits = power >= -0x1p63 && power < 0x1p63; // false for NaN
    const i64 truncated = fits ? i64(power) : std::numeric_limits<i64>::min();
    return u32(u64(truncated));
}

// auto lets the same comparisons run on i32 on the Int path and on f64 on the float path, so Ints
// are compared exactly.
bool Compare(ENumOp op, auto a, auto b) {
    switch (op) {
        case ENumOp::Sup:
            return a > b;
        case ENumOp::SupEgal:
            return a >= b;
        case ENumOp::Inf:
            return a < b;
        default:
            return a <= b;
    }
}

u32 IntOperation(ENumOp op, i32 a, i32 b) {
    // Unsigned arithmetic wraps modulo 2^32 where signed overflow would be undefined: 0x7FFFFFFF +
    // 1 gives 0x80000000.
    const u32 ua = u32(a), ub = u32(b);
    switch (op) {
        case ENumOp::Add:
            return ua + ub;
        case ENumOp::Sub:
            return ua - ub;
        case ENumOp::Mult:
            return ua * ub;
        case ENumOp::Div:
            if (b == 0)
                return 0;
            // -1 is handled apart because INT_MIN / -1 overflows. 0 - ua wraps, so -2147483648 /
            // -1 gives -2147483648, and 7 / -1 gives -7.
            return b == -1 ? 0u - ua : IntWord(a / b);
        case ENumOp::Power:
            return IntPower(a, b);
        default:
            return Compare(op, a, b) ? 1 : 0;
    }
}

u32 FloatOperation(ENumOp op, f64 a, f64 b) {
    switch (op) {
        case ENumOp::Add:
            return FloatWord(a + b);
        case ENumOp::Sub:
            return FloatWord(a - b);
        case ENumOp::Mult:
            return FloatWord(a * b);
        case ENumOp::Div:
            return FloatWord(a / b);
        case ENumOp::Power:
            return FloatWord(std::pow(a, b));
        default:
            return Compare(op, a, b) ? 1 : 0;
    }
}

bool IsComparison(ENumOp op) {
    return op >= ENumOp::Sup;
}

} // namespace

i32 TruncToInt(f64 value) {
    // The in-range test is negated so that NaN, which fails every comparison, also gives kIntMin.
    // For example, 2147483647.9 gives 2147483647, and 2^31 gives kIntMin.
    if (!(value >= -0x1p31 && value < 0x1p31))
        return kIntMin;
    return i32(value);
}

i32 RoundToInt(f64 value) {
    // The default rounding mode, which the engine never changes: to nearest, ties to even.
    return TruncToInt(std::nearbyint(value));
}

f32 NumToFloat(SNum value) {
    return value.Type == CmdExpNum_Int ? f32(std::bit_cast<i32>(value.Word))
                                       : std::bit_cast<f32>(value.Word);
}

i32 NumToInt(SNum value) {
    return value.Type == CmdExpNum_Int ? std::bit_cast<i32>(value.Word)
                                       : TruncToInt(std::bit_cast<f32>(value.Word));
}

u32 NumToFloatWord(SNum value) {
    return value.Type == CmdExpNum_Int ? std::bit_cast<u32>(NumToFloat(value)) : value.Word;
}

u32 NumToTypeWord(SNum value, u32 type) {
    return type == CmdExpNum_Int ? std::bit_cast<u32>(NumToInt(value)) : NumToFloatWord(value);
}

bool ComputeNum(ENumOp op, SNum first, SNum second, SNum& result) {
    // Only the first type is checked here; a second value of any type but Float is read as an Int
    // word.
    if (first.Type != CmdExpNum_Int && first.Type != CmdExpNum_Float)
        return false;
    const bool firstInt = first.Type == CmdExpNum_Int;
    const bool secondFloat = second.Type == CmdExpNum_Float;
    u32 word;
    // Int 7 and Int 2 divide to Int 3. Int 7 and Float 2.0 become doubles 7.0 and 2.0, giving
    // Float 3.5.
    if (firstInt && !secondFloat) {
        word = IntOperation(op, std::bit_cast<i32>(first.Word), std::bit_cast<i32>(second.Word));
    } else {
        const f64 a =
            firstInt ? f64(std::bit_cast<i32>(first.Word)) : f64(std::bit_cast<f32>(first.Word));
        const f64 b = secondFloat ? f64(std::bit_cast<f32>(second.Word))
                                  : f64(std::bit_cast<i32>(second.Word));
        word = FloatOperation(op, a, b);
    }
    result.Word = word;
    if (!IsComparison(op))
        result.Type = firstInt && !secondFloat ? CmdExpNum_Int : CmdExpNum_Float;
    return true;
}

SNum NegateNum(SNum value) {
    if (value.Type == CmdExpNum_Int)
        return {CmdExpNum_Int, 0u - value.Word};
    return {CmdExpNum_Float, std::bit_cast<u32>(-std::bit_cast<f32>(value.Word))};
}

bool ApplyNumFunction(u32 kind, SNum argument, SNum& value) {
    if (argument.Type != CmdExpNum_Int && argument.Type != CmdExpNum_Float)
        return false;
    // An Int argument is rounded to a float first, so 16777217 becomes 16777216 before Sqrt or
    // Round.
    const f64 x = NumToFloat(argument);
    value.Type = CmdExpNum_Float;
    switch (kind) {
        case NumFunction_Abs:
            value.Word = FloatWord(std::fabs(x));
            break;
        case NumFunction_Sqrt:
            value.Word = FloatWord(std::sqrt(x));
            break;
        case NumFunction_Cos:
            value.Word = FloatWord(std::cos(x));
            break;
        case NumFunction_Sin:
            value.Word = FloatWord(std::sin(x));
            break;
        case NumFunction_Tan:
            value.Word = FloatWord(std::tan(x));
            break;
        case NumFunction_Acos:
            value.Word = FloatWord(std::acos(x));
            break;
        case NumFunction_Asin:
            value.Word = FloatWord(std::asin(x));
            break;
        case NumFunction_Atan:
            value.Word = FloatWord(std::atan(x));
            break;
        case NumFunction_Exp:
            value.Word = FloatWord(std::exp(x));
            break;
        case NumFunction_Log:
            value.Word = FloatWord(std::log(x));
            break;
        case NumFunction_Round:
            // Round replaces both fields, ties to even: 2.5 gives Int 2, and 3.5 gives Int 4.
            value = {CmdExpNum_Int, IntWord(RoundToInt(x))};
            break;
        default:
            // Other kinds, Call included, keep the word, but the type has already been set to
            // Float.
            break;
    }
    return true;
}

} // namespace script
