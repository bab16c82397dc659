/*
 * Reads and converts the value a Variant holds, and builds addition, equality and stream output on
 * those conversions. The parsing helpers report failure by returning false; the accessors turn
 * that into an EVariantError raised by ConversionFailed. Addition goes through the same parsers
 * and accessors, so changing which text counts as a number changes sums as well. A static
 * initialiser at the end calls RegisterDB before any of this is needed by name.
 */
#include "platform/DB.h"

#include "Conversions_p.h"
#include "DB_p.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <ostream>

// ===========================================================================
// Numbers from text and back

namespace {

// Without a precision, to_chars writes the shortest text that reads back as the same double, so
// 0.1 gives "0.1" and 3.0 gives "3". That always fits in 64 characters, hence no check of R.ec.
String FloatText(double Value) {
  char Buffer[64];
  const auto R = std::to_chars(Buffer, Buffer + sizeof Buffer, Value);
  return String(Buffer, R.ptr);
}

}  // namespace

namespace PlatformInternal {

// The whole trimmed text must be consumed: "12" passes, "12abc" and "1.5" do not. Out means
// something only when the result is true.
bool ParseInt64(std::string_view S, int64_t& Out) {
  S = Trim(S);
  // from_chars takes a minus sign but no leading plus.
  if (!S.empty() && S.front() == '+') S.remove_prefix(1);
  if (S.empty()) return false;
  const auto R = std::from_chars(S.data(), S.data() + S.size(), Out);
  return R.ec == std::errc() && R.ptr == S.data() + S.size();
}

bool ParseDouble(std::string_view S, double& Out) {
  S = Trim(S);
  if (!S.empty() && S.front() == '+') S.remove_prefix(1);
  if (S.empty()) return false;
  const auto R = std::from_chars(S.data(), S.data() + S.size(), Out);
  // from_chars also accepts "inf" and "nan"; isfinite turns them away.
  return R.ec == std::errc() && R.ptr == S.data() + S.size() && std::isfinite(Out);
}

bool WholeNumber(double D, int64_t& Out) {
  // The upper bound is exclusive because 2^63 is one more than the largest int64_t, while -2^63
  // itself fits. Casting a double outside this range would be undefined.
  if (!std::isfinite(D) || D != std::trunc(D) || D < -9223372036854775808.0 || D >= 9223372036854775808.0)
    return false;
  Out = static_cast<int64_t>(D);
  return true;
}

}  // namespace PlatformInternal

using PlatformInternal::ParseDouble;
using PlatformInternal::ParseInt64;
using PlatformInternal::ToBool;
using PlatformInternal::ToFloat;
using PlatformInternal::WholeNumber;

// ===========================================================================
// Variant

String Variant::TypeName() const {
  switch (Type()) {
    case TType::vtNull: return "Null";
    case TType::vtInteger: return "Int64";
    case TType::vtBoolean: return "Boolean";
    case TType::vtDouble: return "Double";
    case TType::vtString: return "String";
  }
  return "Unknown";
}

void Variant::ConversionFailed(const char* Target) const {
  // Null is handled apart because AsString raises through this method, so asking for its text here
  // would recurse without end.
  if (IsNull())
    throw EVariantError(Format("Could not convert variant of type (%s) into type (%s)", {TypeName(), Target}));
  throw EVariantError(
      Format("Could not convert variant '%s' of type (%s) into type (%s)", {AsString(), TypeName(), Target}));
}

int64_t Variant::AsLargeInt() const {
  switch (Type()) {
    case TType::vtInteger: return std::get<int64_t>(FValue);
    case TType::vtBoolean: return std::get<bool>(FValue) ? 1 : 0;
    case TType::vtDouble: {
      const double D = std::nearbyint(std::get<double>(FValue));  // rounds half to even
      int64_t I;
      if (WholeNumber(D, I)) return I;
      break;
    }
    case TType::vtString: {
      int64_t I;
      double D;
      // Integers are tried first to keep every digit: "9007199254740993" read as a double would
      // end in 2. Text such as "2.5" falls through to the double and rounds to 2.
      if (ParseInt64(std::get<String>(FValue), I)) return I;
      if (ParseDouble(std::get<String>(FValue), D) && WholeNumber(std::nearbyint(D), I)) return I;
      break;
    }
    case TType::vtNull: break;
  }
  ConversionFailed("Int64");
}

int32_t Variant::AsInteger() const {
  int64_t I;
  try {
    I = AsLargeInt();
  } catch (const EVariantError&) {
    // Raised anew so that the message names Integer, not Int64.
    ConversionFailed("Integer");
  }
  if (I < std::numeric_limits<int32_t>::min() || I > std::numeric_limits<int32_t>::max()) ConversionFailed("Integer");
  return static_cast<int32_t>(I);
}

bool Variant::AsBoolean() const {
  if (Type() == TType::vtBoolean) return std::get<bool>(FValue);
  bool B;
  if (!IsNull() && ToBool(*this, B)) return B;
  ConversionFailed("Boolean");
}

double Variant::AsFloat() const {
  if (Type() == TType::vtDouble) return std::get<double>(FValue);
  double D;
  if (!IsNull() && ToFloat(*this, D)) return D;
  ConversionFailed("Double");
}

String Variant::AsString() && {
  if (Type() == TType::vtString) return std::move(std::get<String>(FValue));
  // The cast picks the const overload; without it this one would call itself.
  return static_cast<const Variant&>(*this).AsString();
}

String Variant::AsString() const& {
  switch (Type()) {
    case TType::vtInteger: return std::to_string(std::get<int64_t>(FValue));
    case TType::vtBoolean: return std::get<bool>(FValue) ? "True" : "False";
    case TType::vtDouble: return FloatText(std::get<double>(FValue));
    case TType::vtString: return std::get<String>(FValue);
    case TType::vtNull: break;
  }
  ConversionFailed("String");
}

Variant operator+(const Variant& L, const Variant& R) {
  using T = Variant::TType;
  if (L.IsNull() || R.IsNull()) return Variant();
  // Two strings are joined, so "1" + "2" is "12", while "1" + 2 is 3.
  if (L.Type() == T::vtString && R.Type() == T::vtString) return Variant(L.AsString() + R.AsString());
  // A string operand counts as the number it spells; whole numbers stay integers.
  const auto Numeric = [](const Variant& V) -> Variant {
    if (V.Type() != T::vtString) return V;
    int64_t I;
    if (ParseInt64(V.AsString(), I)) return Variant(I);
    return Variant(V.AsFloat());  // raises for text that is no number
  };
  const Variant A = Numeric(L), B = Numeric(R);
  if (A.Type() != T::vtDouble && B.Type() != T::vtDouble) {
    int64_t Sum;
    // A sum beyond int64_t falls through and is added as doubles.
    if (!__builtin_add_overflow(A.AsLargeInt(), B.AsLargeInt(), &Sum)) return Variant(Sum);
  }
  return Variant(A.AsFloat() + B.AsFloat());
}

bool operator==(const Variant& L, const Variant& R) noexcept {
  using T = Variant::TType;
  const bool LNum = L.Type() == T::vtInteger || L.Type() == T::vtDouble;
  const bool RNum = R.Type() == T::vtInteger || R.Type() == T::vtDouble;
  // Only an integer and a double are compared across types; the string "1" never equals the
  // integer 1.
  if (LNum && RNum && L.Type() != R.Type()) {
    const double A = L.Type() == T::vtDouble ? std::get<double>(L.FValue) : static_cast<double>(std::get<int64_t>(L.FValue));
    const double B = R.Type() == T::vtDouble ? std::get<double>(R.FValue) : static_cast<double>(std::get<int64_t>(R.FValue));
    return A == B;
  }
  return L.FValue == R.FValue;
}

std::ostream& operator<<(std::ostream& Out, const Variant& V) {
  // Tested first because AsString raises for null.
  if (V.IsNull()) return Out << "Null";
  if (V.Type() == Variant::TType::vtString) return Out << '\'' << V.AsString() << '\'';
  return Out << V.AsString() << " (" << V.TypeName() << ')';
}

static const bool Registered = (PlatformInternal::RegisterDB(), true);
