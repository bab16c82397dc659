#pragma once
// Platform-internal: the conversions Variant and TField share. None of them
// raises: the callers decide which error to report.
//
// The conversions are inline: a field reads every value of a tree through
// them, and for the common case (the value already has the type) they come
// down to a switch.

#include "platform/DB.h"

#include <cstdint>
#include <string_view>

namespace PlatformInternal {

// Text holding a whole number within 64 bits, blanks around it allowed.
bool ParseInt64(std::string_view S, int64_t& Out);
// Text holding a finite number, blanks around it allowed.
bool ParseDouble(std::string_view S, double& Out);
// A double that is a whole number within 64 bits.
bool WholeNumber(double D, int64_t& Out);

// Integer, Boolean, a whole double, or text holding one of those.
inline bool ToInt(const Variant& V, int64_t& Out) {
  switch (V.Type()) {
    case Variant::TType::vtInteger: Out = V.AsLargeInt(); return true;
    case Variant::TType::vtBoolean: Out = V.AsBoolean() ? 1 : 0; return true;
    case Variant::TType::vtDouble: return WholeNumber(V.AsFloat(), Out);
    case Variant::TType::vtString: {
      const String S = V.AsString();
      if (ParseInt64(S, Out)) return true;
      double D;
      return ParseDouble(S, D) && WholeNumber(D, Out);
    }
    default: return false;
  }
}

inline bool ToBool(const Variant& V, bool& Out) {
  switch (V.Type()) {
    case Variant::TType::vtInteger: Out = V.AsLargeInt() != 0; return true;
    case Variant::TType::vtBoolean: Out = V.AsBoolean(); return true;
    case Variant::TType::vtDouble: Out = V.AsFloat() != 0.0; return true;
    case Variant::TType::vtString: {
      const String Text = V.AsString();
      const std::string_view S = Trim(Text);
      if (SameText(S, "true") || SameText(S, "yes")) { Out = true; return true; }
      if (SameText(S, "false") || SameText(S, "no")) { Out = false; return true; }
      double D;
      if (ParseDouble(S, D)) { Out = D != 0.0; return true; }
      return false;
    }
    default: return false;
  }
}

inline bool ToFloat(const Variant& V, double& Out) {
  switch (V.Type()) {
    case Variant::TType::vtInteger: Out = static_cast<double>(V.AsLargeInt()); return true;
    case Variant::TType::vtBoolean: Out = V.AsBoolean() ? 1.0 : 0.0; return true;
    case Variant::TType::vtDouble: Out = V.AsFloat(); return true;
    case Variant::TType::vtString: return ParseDouble(V.AsString(), Out);
    default: return false;
  }
}

// The value as text for messages: strings unquoted, Null as "Null".
inline String DisplayText(const Variant& V) { return V.IsNull() ? String("Null") : V.AsString(); }

}  // namespace PlatformInternal
