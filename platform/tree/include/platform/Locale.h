#pragma once
// The order of labels in the user's language: the stand-in for the national
// language support's string comparison.

#include "platform/SysUtils.h"

#include <cstdint>
#include <string_view>

constexpr uint32_t LOCALE_USER_DEFAULT = 0x0400;
constexpr int CSTR_LESS_THAN = 1, CSTR_EQUAL = 2, CSTR_GREATER_THAN = 3;

// Compares two UTF-8 strings by the collation of Locale (only
// LOCALE_USER_DEFAULT is known) with the language's full rules: letters
// before case, lower case before upper case of the same letter, accents
// after the plain letter. Flags must be 0. Returns CSTR_LESS_THAN,
// CSTR_EQUAL or CSTR_GREATER_THAN, or 0 on failure (unknown locale or flags).
int CompareStringW(uint32_t Locale, uint32_t Flags, std::string_view S1, std::string_view S2);

// The first eight bytes of the collation key of S under the user's locale
// (the bytes whose order is CompareStringW's order of the texts), big-endian
// in Prefix, a key shorter than that padded with zero bytes. Where the
// prefixes of two texts differ, CompareStringW orders the texts as the
// prefixes are ordered; where they are equal, only CompareStringW can tell.
// False, Prefix unset, for a text that is not well-formed UTF-8 or that the
// collator fails on: such a text is compared with CompareStringW alone.
// Sorting many texts compares nearly every pair by its prefixes alone.
bool CollationKeyPrefix(std::string_view S, uint64_t& Prefix);

// The user's locale. At start-up it comes from LC_ALL, LC_COLLATE or LANG, in
// that order of precedence ("en_US.UTF-8"); "C", "POSIX" or nothing at all
// mean the language-neutral order. SetUserLocale replaces it for the rest of
// the process (tests, benchmarks); an empty name goes back to the environment.
void SetUserLocale(const String& Name);
String GetUserLocale();
