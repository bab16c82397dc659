/*
 * Turns a tree of components into an indented text description and back. Reading goes from
 * characters to tokens in the lexer, then through a recursive reader that creates each object,
 * names and places it and sets its plain properties at once. References and event handlers wait in
 * a list until the whole text has been read, and only then are the components told that they are
 * loaded. Writing walks the same tree through the same class information and leaves out properties
 * that stand at their default. Errors in the text leave as EReadError with the line number in
 * front.
 */
#include "platform/Streaming.h"


#include <cctype>

namespace {

// ---------------------------------------------------------------------------
// Lexer

struct TToken {
  // Eof is the default, so a fresh token already stands for the end of the text.
  enum class Kind { Ident, Integer, String, Symbol, Eof } Type = Kind::Eof;
  String Text;  // identifier, string contents, or the symbol
  int64_t Integer = 0;
  int Line = 1;
};

// Being noreturn, it may end a branch that would otherwise have to yield a value, as at the end of
// ReadValue.
[[noreturn]] void Fail(int Line, const String& Message) {
  throw EReadError(Format("Line %d: %s", {IntToStr(Line), Message}));
}

// Code must be at most 0x10FFFF, which ReadString checks first. For example 0xE9 takes the
// two-byte branch: 0xC0 | 3 and 0x80 | 0x29 give the bytes C3 A9.
void AppendUtf8(String& S, uint32_t Code) {
  if (Code < 0x80) {
    S += static_cast<char>(Code);
  } else if (Code < 0x800) {
    S += static_cast<char>(0xC0 | (Code >> 6));
    S += static_cast<char>(0x80 | (Code & 0x3F));
  } else if (Code < 0x10000) {
    S += static_cast<char>(0xE0 | (Code >> 12));
    S += static_cast<char>(0x80 | ((Code >> 6) & 0x3F));
    S += static_cast<char>(0x80 | (Code & 0x3F));
  } else {
    S += static_cast<char>(0xF0 | (Code >> 18));
    S += static_cast<char>(0x80 | ((Code >> 12) & 0x3F));
    S += static_cast<char>(0x80 | ((Code >> 6) & 0x3F));
    S += static_cast<char>(0x80 | (Code & 0x3F));
  }
}

// Holds one token of lookahead: FCurrent is read already and FPos stands just behind it. A
// malformed token therefore raises its error when the token before it is taken, and a malformed
// first token does so in the constructor. The text is only viewed and must outlive the lexer.
class TLexer {
public:
  explicit TLexer(std::string_view Text) : FText(Text) { Advance(); }

  // The reference is to FCurrent itself: after the next Take it shows the following token. Callers
  // finish with it, or copy what they need, before they move on.
  const TToken& Peek() const { return FCurrent; }
  TToken Take() {
    TToken T = std::move(FCurrent);
    Advance();
    return T;
  }

private:
  bool AtEnd() const { return FPos >= FText.size(); }
  char Ch(std::size_t Ahead = 0) const { return FPos + Ahead < FText.size() ? FText[FPos + Ahead] : '\0'; }

  void SkipBlanks() {
    while (!AtEnd()) {
      const char C = Ch();
      // Lines are counted here alone. That is enough because no token can contain a line break:
      // ReadString refuses one inside quotes and passes one after '+' through this method.
      if (C == '\n') ++FLine;
      if (C == ' ' || C == '\t' || C == '\r' || C == '\n') ++FPos;
      else break;
    }
  }

  static bool IsIdentStart(char C) { return std::isalpha(static_cast<unsigned char>(C)) || C == '_'; }
  static bool IsIdentChar(char C) { return std::isalnum(static_cast<unsigned char>(C)) || C == '_'; }

  // Reads decimal digits, or hexadecimal ones after '$', with the sign already consumed by the
  // caller. ReadString uses it for character codes too, so #$41 is the same as #65.
  int64_t ReadNumber(bool Negative) {
    const int Line = FLine;
    uint64_t Value = 0;
    bool Any = false;
    const bool Hex = Ch() == '$';
    if (Hex) ++FPos;
    while (!AtEnd()) {
      const char C = Ch();
      int Digit;
      if (C >= '0' && C <= '9') Digit = C - '0';
      else if (Hex && C >= 'a' && C <= 'f') Digit = C - 'a' + 10;
      else if (Hex && C >= 'A' && C <= 'F') Digit = C - 'A' + 10;
      else break;
      // Checked before the step: a product past 2^64 would wrap round to a
      // small number that passes.
      const uint64_t Base = Hex ? 16 : 10;
      // The limit is 2^62 for the finished value, so the cast to int64_t and the negation below
      // cannot overflow.
      if (Value > ((1ull << 62) - static_cast<uint64_t>(Digit)) / Base) Fail(Line, "Number too large");
      Value = Value * Base + static_cast<uint64_t>(Digit);
      Any = true;
      ++FPos;
    }
    // A bare '$' has no digits, and in 12ab the number runs straight into a letter: both are
    // refused rather than split into two tokens.
    if (!Any || IsIdentChar(Ch())) Fail(Line, "Syntax error: invalid number");
    return Negative ? -static_cast<int64_t>(Value) : static_cast<int64_t>(Value);
  }

  // One string value: quoted parts and #nnn codes, adjacent or joined by '+'.
  String ReadString() {
    String Result;
    for (;;) {
      const int Line = FLine;
      if (Ch() == '\'') {
        ++FPos;
        for (;;) {
          if (AtEnd() || Ch() == '\n' || Ch() == '\r') Fail(Line, "Syntax error: unterminated string");
          if (Ch() == '\'') {
            // Two quotes in a row stand for one quote in the contents: 'a''b' reads as a'b. A
            // single one closes the part.
            if (Ch(1) == '\'') {
              Result += '\'';
              FPos += 2;
              continue;
            }
            ++FPos;
            break;
          }
          Result += Ch();
          ++FPos;
        }
      } else if (Ch() == '#') {
        ++FPos;
        const int64_t Code = ReadNumber(false);
        if (Code < 0 || Code > 0x10FFFF) Fail(Line, "Syntax error: invalid character code");
        AppendUtf8(Result, static_cast<uint32_t>(Code));
      } else {
        Fail(Line, "Syntax error: string expected after '+'");
      }
      // What follows on the same line decides whether the string goes on.
      std::size_t Save = FPos;
      while (Ch() == ' ' || Ch() == '\t') ++FPos;
      // Parts on one line join without a '+', so 'ab'#10'cd' is one string of five characters. A
      // line break ends the string unless a '+' comes before it, because only then are line breaks
      // skipped.
      if (Ch() == '\'' || Ch() == '#') continue;
      if (Ch() == '+') {
        ++FPos;
        SkipBlanks();
        continue;
      }
      // The blanks looked past belong to no string; they are given back for the next SkipBlanks.
      FPos = Save;
      return Result;
    }
  }

  void Advance() {
    SkipBlanks();
    // Cleared first, since Take has moved the old contents out. At the end of the text the token
    // stays Eof, however often Take is called.
    FCurrent = TToken();
    FCurrent.Line = FLine;
    if (AtEnd()) return;
    const char C = Ch();
    if (IsIdentStart(C)) {
      std::size_t Start = FPos;
      for (;;) {
        while (IsIdentChar(Ch())) ++FPos;
        // A dotted name such as Font.Height is one token. The dot joins only when a letter or
        // underscore follows it, so it cannot end up last in the name.
        if (Ch() == '.' && IsIdentStart(Ch(1))) ++FPos;
        else break;
      }
      FCurrent.Type = TToken::Kind::Ident;
      FCurrent.Text = String(FText.substr(Start, FPos - Start));
    } else if ((C >= '0' && C <= '9') || C == '$' ||
               ((C == '-' || C == '+') && ((Ch(1) >= '0' && Ch(1) <= '9') || Ch(1) == '$'))) {
      bool Negative = false;
      // A sign gets here only with a digit or '$' right behind it, so -$10 becomes -16 while a
      // sign followed by a blank is an unexpected character.
      if (C == '-' || C == '+') {
        Negative = C == '-';
        ++FPos;
      }
      FCurrent.Type = TToken::Kind::Integer;
      FCurrent.Integer = ReadNumber(Negative);
    } else if (C == '\'' || C == '#') {
      FCurrent.Type = TToken::Kind::String;
      FCurrent.Text = ReadString();
    } else if (C == '=' || C == ':' || C == '[' || C == ']' || C == ',' || C == '(' || C == ')') {
      FCurrent.Type = TToken::Kind::Symbol;
      FCurrent.Text = String(1, C);
      ++FPos;
    } else {
      Fail(FLine, Format("Syntax error: unexpected character '%s'", {String(1, C)}));
    }
  }

  std::string_view FText;
  std::size_t FPos = 0;
  int FLine = 1;
  TToken FCurrent;
};

// ---------------------------------------------------------------------------
// Reader

bool IsIdent(const TToken& T, const char* Word) {
  // SameText ignores case, so END closes an object just as end does.
  return T.Type == TToken::Kind::Ident && SameText(T.Text, Word);
}

String Describe(const TToken& T) {
  switch (T.Type) {
    case TToken::Kind::Eof: return "end of text";
    case TToken::Kind::String: return "a string";
    case TToken::Kind::Integer: return Format("'%s'", {IntToStr(T.Integer)});
    default: return Format("'%s'", {T.Text});
  }
}

// For error messages only: unlike QuoteString it doubles no quotes and encodes no control
// characters.
String ValueText(const TPropertyValue& V) {
  switch (V.Kind) {
    case TPropertyValue::Type::vaInteger: return IntToStr(V.Integer);
    case TPropertyValue::Type::vaBoolean: return V.Boolean ? "True" : "False";
    case TPropertyValue::Type::vaString: return "'" + V.Text + "'";
    case TPropertyValue::Type::vaIdent: return V.Text;
    case TPropertyValue::Type::vaSet: {
      String S = "[";
      for (std::size_t I = 0; I < V.Items.size(); ++I) S += (I ? ", " : "") + V.Items[I];
      return S + "]";
    }
  }
  return {};
}

// Returns a pointer rather than the number, so that a symbol standing for 0 differs from one that
// is not found. It points into P and lasts no longer than P.Symbols does.
const std::pair<String, int64_t>* FindSymbol(const TPropInfo& P, const String& Name) {
  for (const auto& S : P.Symbols)
    if (SameText(S.first, Name)) return &S;
  return nullptr;
}

// A recursive descent over the lexer's tokens, good for one Run, as its lists are not reset. When
// an error is thrown, the parts made so far are left in place and Loaded has not been called by
// this reader.
class TReader {
public:
  TReader(TComponent* Root, std::string_view Text) : FRoot(Root), FLex(Text) {}

  void Run() {
    FRootClass = FindClassOf(FRoot);
    // Only peeked at, because ReadObject takes the word 'object' itself.
    const TToken& First = FLex.Peek();
    if (!IsIdent(First, "object")) Fail(First.Line, "Syntax error: 'object' expected");
    ReadObject(nullptr);
    const TToken& Rest = FLex.Peek();
    if (Rest.Type != TToken::Kind::Eof) Fail(Rest.Line, Format("Syntax error: unexpected %s after the last 'end'", {Describe(Rest)}));
    ResolveFixups();
    // Loaded sees a whole form: every part exists and every reference is set.
    FRoot->Loaded();
    // FRead is in text order, so after the root each parent gets its call before the parts nested
    // in it.
    for (TComponent* C : FRead) C->Loaded();
  }

private:
  // A reference or event waiting for the end of the text. ObjectName and Line are kept only to
  // report a failure as precisely as an immediate one.
  struct TFixup {
    TComponent* Object;
    String ObjectName;
    const TPropInfo* Prop;
    String Value;
    int Line;
  };

  TToken Expect(TToken::Kind Kind, const char* What) {
    if (FLex.Peek().Type != Kind)
      Fail(FLex.Peek().Line, Format("Syntax error: %s expected but %s found", {What, Describe(FLex.Peek())}));
    return FLex.Take();
  }

  void ExpectSymbol(const char* Symbol) {
    const TToken& T = FLex.Peek();
    if (T.Type != TToken::Kind::Symbol || T.Text != Symbol)
      Fail(T.Line, Format("Syntax error: '%s' expected but %s found", {Symbol, Describe(T)}));
    FLex.Take();
  }

  void NameRoot(const String& Name, int Line) {
    // A root that already has a name keeps it, whatever the text says.
    if (Name.empty() || !FRoot->GetName().empty()) return;
    // A second instance of the same form class: its owner already holds the
    // stored name, so the instance gets the next free variant of it.
    String Candidate = Name;
    TComponent* Owner = FRoot->GetOwner();
    // With Form1 and Form1_1 taken, the loop stops at Form1_2. Without an owner there is nothing
    // to search, and the stored name is tried as it stands.
    for (int N = 1; Owner && Owner->FindComponent(Candidate); ++N) Candidate = Name + "_" + IntToStr(N);
    try {
      FRoot->SetName(Candidate);
    } catch (const std::exception& E) {
      Fail(Line, E.what());
    }
  }

  // Reads one object up to and including its 'end'. A null Enclosing marks the root, which exists
  // already and is filled in; any other object is created here.
  void ReadObject(TComponent* Enclosing) {
    const int Line = FLex.Take().Line;  // 'object'
    // Every level of nesting is a level of recursion here: a description
    // nested deeper than any form would be is refused before the stack runs
    // out (a few thousand levels are enough to overflow it).
    if (FDepth >= MaxNesting) Fail(Line, Format("Objects nested more than %d deep", {IntToStr(MaxNesting)}));
    // A guard object lowers the depth again on every way out, by return or by exception. The root
    // counts as level 1, so 256 levels pass and the next one is refused.
    struct TLevel {
      int& Depth;
      explicit TLevel(int& D) : Depth(D) { ++Depth; }
      ~TLevel() { --Depth; }
    } Level(FDepth);
    // Whether this is a name or a class shows only in the next token: "object Edit1: TEdit" has
    // both, "object TEdit" is an unnamed part. It is copied because that next token replaces the
    // current one.
    TToken First = Expect(TToken::Kind::Ident, "a name or a class name");
    String Name, ClassName;
    if (FLex.Peek().Type == TToken::Kind::Symbol && FLex.Peek().Text == ":") {
      FLex.Take();
      Name = First.Text;
      ClassName = Expect(TToken::Kind::Ident, "a class name").Text;
    } else {
      ClassName = First.Text;
    }

    const TClassInfo* Info = FindClass(ClassName);
    if (!Info) Fail(Line, Format("Class %s not found", {ClassName}));

    TComponent* Obj = nullptr;
    if (!Enclosing) {
      // The text may name any class the root is an instance of, not just its exact one. A root
      // without class information is refused here.
      if (!FRootClass || !Info->IsInstance || !Info->IsInstance(FRoot))
        Fail(Line, Format("The root is a %s, not a %s", {FRoot->ClassName(), ClassName}));
      Obj = FRoot;
      Obj->BeginLoading();
      NameRoot(Name, Line);
      // Properties are looked up in the root's own class from here on, so those it adds to the
      // class named in the text are found too.
      Info = FRootClass;
    } else {
      if (!Info->Create) Fail(Line, Format("Cannot create an object of class %s", {ClassName}));
      try {
        // Each part is created with the root, however deep it is nested; the nesting itself is set
        // by SetParentComponent below. This lets FindReferenced look parts up by name on the root
        // alone.
        Obj = Info->Create(FRoot);
      } catch (const std::exception& E) {
        Fail(Line, Format("Error creating %s: %s", {ClassName, E.what()}));
      }
      // Comes before the name, the parent and the properties are set, so that the object is
      // already in its loading state when those setters run.
      Obj->BeginLoading();
      FRead.push_back(Obj);
      try {
        Obj->SetName(Name);
      } catch (const std::exception& E) {
        Fail(Line, E.what());
      }
      try {
        Obj->SetParentComponent(Enclosing);
      } catch (const std::exception& E) {
        Fail(Line, Format("Error placing %s: %s", {Name, E.what()}));
      }
      if (!Name.empty() && FRootClass)
        if (const TFieldInfo* Field = FRootClass->FindField(Name)) {
          // Obj is known only as a TComponent here, so its class has to be checked before the
          // pointer goes into a field of the root.
          if (!Field->Accepts(Obj))
            Fail(Line, Format("Field %s of %s cannot hold a %s", {Name, FRootClass->Name, ClassName}));
          Field->Assign(FRoot, Obj);
        }
    }
    // Used in messages only; a part without a name is reported by its class.
    const String ObjName = Obj->GetName().empty() ? ClassName : Obj->GetName();

    for (;;) {
      const TToken& T = FLex.Peek();
      if (T.Type == TToken::Kind::Eof) Fail(T.Line, Format("Syntax error: 'end' of %s expected", {ObjName}));
      if (T.Type != TToken::Kind::Ident)
        Fail(T.Line, Format("Syntax error: property name expected but %s found", {Describe(T)}));
      // Tested before property names, so neither 'end' nor 'object' can serve as one. Properties
      // and nested objects may come in any order.
      if (IsIdent(T, "end")) {
        FLex.Take();
        return;
      }
      if (IsIdent(T, "object")) {
        ReadObject(Obj);
        continue;
      }
      TToken PropName = FLex.Take();
      ExpectSymbol("=");
      TPropertyValue Value = ReadValue();
      ApplyProperty(Obj, ObjName, *Info, PropName.Text, Value, PropName.Line);
    }
  }

  TPropertyValue ReadValue() {
    TPropertyValue V;
    TToken T = FLex.Take();
    switch (T.Type) {
      case TToken::Kind::Integer:
        V.Kind = TPropertyValue::Type::vaInteger;
        V.Integer = T.Integer;
        return V;
      case TToken::Kind::String:
        V.Kind = TPropertyValue::Type::vaString;
        V.Text = T.Text;
        return V;
      case TToken::Kind::Ident:
        // Decided without knowing the property, so these two words cannot name a component or a
        // handler: ApplyProperty accepts only an identifier for those.
        if (SameText(T.Text, "True") || SameText(T.Text, "False")) {
          V.Kind = TPropertyValue::Type::vaBoolean;
          V.Boolean = SameText(T.Text, "True");
        } else {
          V.Kind = TPropertyValue::Type::vaIdent;
        }
        V.Text = T.Text;
        return V;
      case TToken::Kind::Symbol:
        if (T.Text == "[") {
          V.Kind = TPropertyValue::Type::vaSet;
          // The empty set is handled apart, because the loop below wants a member after the
          // bracket and after each comma. So [] is valid and [a,] is not.
          if (FLex.Peek().Type == TToken::Kind::Symbol && FLex.Peek().Text == "]") {
            FLex.Take();
            return V;
          }
          for (;;) {
            V.Items.push_back(Expect(TToken::Kind::Ident, "a set member").Text);
            const TToken& Sep = FLex.Peek();
            if (Sep.Type == TToken::Kind::Symbol && Sep.Text == ",") {
              FLex.Take();
              continue;
            }
            ExpectSymbol("]");
            return V;
          }
        }
        break;
      case TToken::Kind::Eof:
        break;
    }
    // Reached at the end of the text and for any symbol other than '['.
    Fail(T.Line, Format("Syntax error: value expected but %s found", {Describe(T)}));
  }

  [[noreturn]] static void BadValue(int Line, const String& ObjName, const String& PropName, const TPropertyValue& V) {
    Fail(Line, Format("Error reading %s.%s: Invalid property value %s", {ObjName, PropName, ValueText(V)}));
  }

  // Checks the value against the property's kind, converts it and writes it at once, except for
  // references and events, which it only queues. Info is the class to search, which for the root
  // is its own class.
  void ApplyProperty(TComponent* Obj, const String& ObjName, const TClassInfo& Info, const String& PropName,
                     const TPropertyValue& Value, int Line) {
    const TPropInfo* P = Info.FindProperty(PropName);
    if (!P)
      Fail(Line, Format("Error reading %s.%s: Property %s does not exist in class %s",
                        {ObjName, PropName, PropName, Info.Name}));
    if (P->ReadOnly) Fail(Line, Format("Error reading %s.%s: Property %s is read-only", {ObjName, PropName, PropName}));

    using VT = TPropertyValue::Type;
    TPropertyValue V;
    switch (P->Kind) {
      case TPropertyKind::pkInteger:
        if (Value.Kind == VT::vaInteger) {
          V.Integer = Value.Integer;
        } else if (Value.Kind == VT::vaIdent) {
          // The property's own symbols come first, so they win over a general identifier of the
          // same name.
          if (const auto* S = FindSymbol(*P, Value.Text)) V.Integer = S->second;
          else if (!IdentToInteger(Value.Text, V.Integer)) BadValue(Line, ObjName, PropName, Value);
        } else {
          BadValue(Line, ObjName, PropName, Value);
        }
        break;
      case TPropertyKind::pkBoolean:
        if (Value.Kind != VT::vaBoolean) BadValue(Line, ObjName, PropName, Value);
        V.Kind = VT::vaBoolean;
        V.Boolean = Value.Boolean;
        break;
      case TPropertyKind::pkString:
        if (Value.Kind != VT::vaString) BadValue(Line, ObjName, PropName, Value);
        V.Kind = VT::vaString;
        V.Text = Value.Text;
        break;
      case TPropertyKind::pkEnum: {
        const auto* S = Value.Kind == VT::vaIdent ? FindSymbol(*P, Value.Text) : nullptr;
        if (!S) BadValue(Line, ObjName, PropName, Value);
        V.Integer = S->second;
        break;
      }
      case TPropertyKind::pkSet: {
        if (Value.Kind != VT::vaSet) BadValue(Line, ObjName, PropName, Value);
        uint64_t Mask = 0;
        for (const String& Item : Value.Items) {
          const auto* S = FindSymbol(*P, Item);
          // The number is a bit position, and shifting a 64-bit value by 64 or more, or by a
          // negative count, is undefined.
          if (!S || S->second < 0 || S->second >= 64)
            Fail(Line, Format("Error reading %s.%s: Invalid property value %s", {ObjName, PropName, Item}));
          // Members numbered 0 and 2 give 1 | 4 = 5. Their order and any repetition in the text
          // make no difference.
          Mask |= 1ull << S->second;
        }
        V.Integer = static_cast<int64_t>(Mask);
        break;
      }
      case TPropertyKind::pkReference:
      case TPropertyKind::pkEvent:
        // 'nil' is an identifier as well and passes; ResolveFixups gives it its meaning.
        if (Value.Kind != VT::vaIdent) BadValue(Line, ObjName, PropName, Value);
        // Resolved once every part exists: a reference may name a part
        // stored further down.
        FFixups.push_back({Obj, ObjName, P, Value.Text, Line});
        // Returns past the Write below, as there is nothing to write yet.
        return;
    }
    try {
      // A setter may refuse the value with an exception of its own, which is reported with the
      // line and the property's name.
      P->Write(Obj, V);
    } catch (const std::exception& E) {
      Fail(Line, Format("Error reading %s.%s: %s", {ObjName, PropName, E.what()}));
    }
  }

  TComponent* FindReferenced(const String& Name) const {
    // Parts of the root win over the root's own name, and both win over a dotted path.
    if (TComponent* C = FRoot->FindComponent(Name)) return C;
    if (SameText(FRoot->GetName(), Name)) return FRoot;
    // "Form2.Table": a part of another root with the same owner.
    const auto Dot = Name.find('.');
    // The split is at the first dot. If the other root exists but lacks the part, the lookup gives
    // null like any unknown name.
    if (Dot != String::npos && FRoot->GetOwner())
      if (TComponent* Other = FRoot->GetOwner()->FindComponent(Name.substr(0, Dot)))
        return Other->FindComponent(Name.substr(Dot + 1));
    return nullptr;
  }

  // Runs after the last 'end', in text order, so forward references and references between parts
  // in either direction resolve alike.
  void ResolveFixups() {
    for (const TFixup& F : FFixups) {
      const String& PropName = F.Prop->Name;
      try {
        if (F.Prop->Kind == TPropertyKind::pkReference) {
          TComponent* Target = nullptr;
          if (!SameText(F.Value, "nil")) {
            Target = FindReferenced(F.Value);
            if (!Target)
              Fail(F.Line, Format("Error reading %s.%s: Component %s not found", {F.ObjectName, PropName, F.Value}));
            if (!F.Prop->Accepts(Target))
              Fail(F.Line, Format("Error reading %s.%s: Component %s is of the wrong class (%s)",
                                  {F.ObjectName, PropName, F.Value, Target->ClassName()}));
          }
          // For a reference 'nil' is written as a null target, whereas an event with 'nil' is
          // skipped below and keeps what it has.
          F.Prop->SetReference(F.Object, Target);
        } else {
          if (SameText(F.Value, "nil")) continue;
          // Handlers are methods of the root's class and are bound to the root, even when the
          // event belongs to a nested part.
          const TMethodInfo* M = FRootClass ? FRootClass->FindMethod(F.Value) : nullptr;
          if (!M)
            Fail(F.Line, Format("Error reading %s.%s: Method %s not found in class %s",
                                {F.ObjectName, PropName, F.Value, FRootClass ? FRootClass->Name : FRoot->ClassName()}));
          // Compared before binding, so that a method is attached only to an event of its own
          // type.
          if (M->EventType != F.Prop->EventType)
            Fail(F.Line, Format("Error reading %s.%s: Method %s has the wrong signature for %s",
                                {F.ObjectName, PropName, F.Value, PropName}));
          F.Prop->SetEvent(F.Object, M->Bind(FRoot));
        }
      } catch (const EReadError&) {
        // Fail has already put the line and property into this message; the handler below would
        // add them a second time.
        throw;
      } catch (const std::exception& E) {
        Fail(F.Line, Format("Error reading %s.%s: %s", {F.ObjectName, PropName, E.what()}));
      }
    }
  }

  TComponent* FRoot;
  const TClassInfo* FRootClass = nullptr;
  TLexer FLex;
  // The parts created, without the root, kept for the calls to Loaded.
  std::vector<TComponent*> FRead;
  std::vector<TFixup> FFixups;
  static constexpr int MaxNesting = 256;
  int FDepth = 0;
};

// ---------------------------------------------------------------------------
// Writer

String QuoteString(const String& S) {
  // Without this an empty string would give no text at all, and WriteObject drops a property whose
  // text is empty.
  if (S.empty()) return "''";
  String Out;
  bool InQuote = false;
  // Taken as unsigned, so that the bytes of UTF-8 characters, 128 and up, do not count as negative
  // and hence as control characters.
  for (unsigned char C : S) {
    // Control characters go outside the quotes as decimal codes: a, line feed, b becomes
    // 'a'#10'b', which ReadString joins again.
    if (C < 32) {
      if (InQuote) Out += '\'';
      InQuote = false;
      Out += '#' + IntToStr(C);
    } else {
      if (!InQuote) Out += '\'';
      InQuote = true;
      if (C == '\'') Out += "''";
      else Out += static_cast<char>(C);
    }
  }
  if (InQuote) Out += '\'';
  return Out;
}

String SymbolOf(const TPropInfo& P, int64_t Value) {
  // When several symbols share a number, the first one listed is written.
  for (const auto& S : P.Symbols)
    if (S.second == Value) return S.first;
  return {};
}

// Writes each object as a header, its properties, its nested objects and 'end', with the text
// gathered in FOut. The nesting comes from StreamParent, not from ownership.
class TWriter {
public:
  explicit TWriter(TComponent* Root) : FRoot(Root), FRootClass(FindClassOf(Root)) {}

  String Run() {
    WriteObject(FRoot, 0);
    return FOut;
  }

private:
  // The object a component is written inside: its parent control when that
  // is written too, the root otherwise.
  TComponent* StreamParent(TComponent* C) const {
    if (TComponent* Parent = C->GetParentComponent())
      if (Parent == FRoot || Parent->GetOwner() == FRoot) return Parent;
    return FRoot;
  }

  String ReferenceName(TComponent* C) const {
    if (C == FRoot) return C->GetName();
    if (C->GetOwner() == FRoot) return C->GetName();
    // A part of another owner is written as owner.name, the form that FindReferenced splits again.
    // If either name is missing, the empty result makes WriteObject leave the property out.
    if (C->GetOwner() && !C->GetOwner()->GetName().empty() && !C->GetName().empty())
      return C->GetOwner()->GetName() + "." + C->GetName();
    return {};
  }

  String HandlerName(TObject* Obj, const TPropInfo& P) const {
    // Searches from the root's class up through its ancestors for a method that, bound to this
    // root, is the one the event holds. A handler that is no such method yields an empty name and
    // is not written.
    for (const TClassInfo* C = FRootClass; C; C = C->Parent())
      for (const TMethodInfo& M : C->Methods)
        if (M.EventType == P.EventType && P.EventIs(Obj, M.Bind(FRoot))) return M.Name;
    return {};
  }

  void Line(int Depth, const String& Text) {
    FOut.append(static_cast<std::size_t>(Depth) * 2, ' ');
    FOut += Text;
    FOut += '\n';
  }

  void WriteObject(TComponent* Obj, int Depth) {
    // An object without class information still gets its header and nested objects, but no
    // properties.
    const TClassInfo* Info = FindClassOf(Obj);
    const String ClassName = Info ? Info->Name : Obj->ClassName();
    Line(Depth, "object " + (Obj->GetName().empty() ? ClassName : Obj->GetName() + ": " + ClassName));
    if (Info)
      for (const TPropInfo* P : Info->AllProperties()) {
        if (P->ReadOnly) continue;
        // A property that has no default test is written each time.
        if (P->IsDefault && P->IsDefault(Obj)) continue;
        String Text;
        switch (P->Kind) {
          case TPropertyKind::pkInteger:
          case TPropertyKind::pkEnum: {
            const int64_t V = P->Read(Obj).Integer;
            Text = SymbolOf(*P, V);
            if (Text.empty()) Text = IntToStr(V);
            break;
          }
          case TPropertyKind::pkBoolean: Text = P->Read(Obj).Boolean ? "True" : "False"; break;
          case TPropertyKind::pkString: Text = QuoteString(P->Read(Obj).Text); break;
          case TPropertyKind::pkSet: {
            const auto Mask = static_cast<uint64_t>(P->Read(Obj).Integer);
            // Built by appending: GCC 12 at -O3 reports a false overlap
            // (-Wrestrict) when a literal is assigned here.
            Text.push_back('[');
            // Bits without a symbol are passed over, and members come out in the order of the
            // symbols, not in that of the text once read.
            for (const auto& S : P->Symbols)
              if (S.second >= 0 && S.second < 64 && ((Mask >> S.second) & 1u)) {
                if (Text.size() > 1) Text.append(", ");
                Text.append(S.first);
              }
            Text.push_back(']');
            break;
          }
          case TPropertyKind::pkReference:
            if (TComponent* C = P->GetReference(Obj)) Text = ReferenceName(C);
            break;
          case TPropertyKind::pkEvent:
            if (P->EventAssigned(Obj)) Text = HandlerName(Obj, *P);
            break;
        }
        // Empty text means that there is nothing to store, such as an unset reference or an
        // unassigned event.
        if (!Text.empty()) Line(Depth + 1, P->Name + " = " + Text);
      }
    // Each level goes through the root's whole flat list and picks the components placed directly
    // in Obj, so siblings keep the order of that list.
    for (int I = 0; I < FRoot->ComponentCount(); ++I) {
      TComponent* C = FRoot->Components(I);
      if (C != Obj && StreamParent(C) == Obj) WriteObject(C, Depth + 1);
    }
    Line(Depth, "end");
  }

  TComponent* FRoot;
  const TClassInfo* FRootClass;
  String FOut;
};

}  // namespace

// Fills in a Root that already exists. Text is only viewed, and has to last for this call alone.
void ReadComponentFromText(TComponent* Root, std::string_view Text) {
  TReader(Root, Text).Run();
}

String WriteComponentToText(TComponent* Root) { return TWriter(Root).Run(); }
