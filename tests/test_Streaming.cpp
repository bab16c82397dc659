// Reading and writing stored form descriptions.

#include "platform/Streaming.h"

#include "platform/Controls.h"
#include "platform/Forms.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// Exercises the stored text form of component trees in both directions: ReadComponentFromText
// builds parts under a root from a description, and WriteComponentToText turns them back into
// text. Probe classes, registered during static initialization, offer properties of the various
// kinds, and several of their setters append to the log that the Streaming fixture attaches, so
// the order of the loading steps can be compared as plain strings. A parameterized suite feeds in
// malformed descriptions and checks what the EReadError message names. The last tests compare
// written text with the text it was read from.
enum TKind { kPlain, kFancy };
enum TOption { oA, oB, oC };
using TOptions = TSet<TOption>;

// Null unless a Streaming test is running, so the probes test it before each append.
std::vector<std::string>* GLog = nullptr;  // what the probes did, in order

// A part that notes every stored value it gets, and whether it was loading.
class TProbe : public TComponent {
public:
  explicit TProbe(TComponent* AOwner) : TComponent(AOwner) {}

  int GetCount() const { return FCount; }
  void SetCount(int V) {
    // Throws before the note and the assignment, so a refused value leaves no log entry and no
    // change.
    if (V < 0) throw Exception("Count must not be negative");
    Note("Count=" + std::to_string(V));
    FCount = V;
  }
  bool GetFlag() const { return FFlag; }
  void SetFlag(bool V) { FFlag = V; }
  const String& GetText() const { return FText; }
  void SetText(const String& V) {
    Note("Text=" + V);
    FText = V;
  }
  TKind GetKind() const { return FKind; }
  void SetKind(TKind V) { FKind = V; }
  TOptions GetOptions() const { return FOptions; }
  void SetOptions(TOptions V) { FOptions = V; }
  TProbe* GetPeer() const { return FPeer; }
  // A null V is allowed and logged as nil; otherwise the entry looks like A.Peer=B(b text).
  void SetPeer(TProbe* V) {
    // The peer's own stored values are already there when references are set.
    Note("Peer=" + (V ? V->GetName() + "(" + V->GetText() + ")" : std::string("nil")));
    FPeer = V;
  }
  int GetMode() const { return FMode; }
  void SetMode(int V) { FMode = V; }
  // Registered without a setter, which makes it the read-only property: storing a value for it
  // must raise, and writing must leave it out although it returns true.
  bool GetBusy() const { return true; }

  TNotifyEvent OnFire;
  // The extra int& gives this event another signature than OnFire, so a handler that fits one must
  // be refused for the other.
  TEvent<TObject*, int&> OnCompute;

  void Loaded() override {
    TComponent::Loaded();
    // Carries no loading mark, unlike the entries made by Note.
    if (GLog) GLog->push_back(GetName() + ".Loaded");
  }

private:
  // The entry starts with the component's name, so A.Count=2 comes out only if the name is set
  // before the stored values. A setter called without csLoading adds a suffix, which breaks the
  // comparison with the expected log.
  void Note(const std::string& What) {
    if (GLog)
      GLog->push_back(GetName() + "." + What + (GetComponentState().Contains(csLoading) ? "" : " (not loading)"));
  }
  int FCount = 0;
  bool FFlag = false;
  String FText;
  TKind FKind = kPlain;
  TOptions FOptions;
  TProbe* FPeer = nullptr;
  // Zero is what the registered Default predicate tests for, so an untouched probe gets no Mode
  // line when written.
  int FMode = 0;
};

// The root that stored names are resolved against: A and B receive the objects of those names, and
// Fire and Compute are the handlers a stored event can name. It logs under the fixed prefix Root,
// whatever its own name is.
class TProbeRoot : public TComponent {
public:
  explicit TProbeRoot(TComponent* AOwner = nullptr) : TComponent(AOwner) {}
  int GetCount() const { return FCount; }
  void SetCount(int V) {
    if (GLog) GLog->push_back("Root.Count=" + std::to_string(V));
    FCount = V;
  }
  void Loaded() override {
    TComponent::Loaded();
    if (GLog) GLog->push_back("Root.Loaded");
  }

  TProbe* A = nullptr;
  TProbe* B = nullptr;
  int Fired = 0;
  void Fire(TObject*) { ++Fired; }
  // Changes the caller's variable through the reference, so a test can see that the call arrived:
  // 1 goes in, 2 comes out.
  void Compute(TObject*, int& V) { V += 1; }

private:
  int FCount = 0;
};

// A form whose parts are controls inside controls.
class TNestRoot : public TForm {
public:
  using TForm::TForm;
  TWinControl* Outer = nullptr;
  TControl* Inner = nullptr;
};

// Registration is a side effect of initializing this constant, so it is done before the tests
// start; the fixture asserts the result.
const bool ProbesRegistered = [] {
  // The order of these calls is the order in which properties are written, and the expected texts
  // depend on it. Default applies to the property just before it, so only Mode is left out at its
  // default, while Count = 0 and Flag = False are still written.
  RegisterClass<TProbe, TComponent>("TProbe")
      .IntegerProp("Count", &TProbe::GetCount, &TProbe::SetCount)
      .BooleanProp("Flag", &TProbe::GetFlag, &TProbe::SetFlag)
      .StringProp("Text", &TProbe::GetText, &TProbe::SetText)
      .EnumProp<TKind>("Kind", &TProbe::GetKind, &TProbe::SetKind, {{"kPlain", kPlain}, {"kFancy", kFancy}})
      .SetProp<TOption, 16>("Options", &TProbe::GetOptions, &TProbe::SetOptions, {{"oA", oA}, {"oB", oB}, {"oC", oC}})
      .ReferenceProp<TProbe>("Peer", &TProbe::GetPeer, &TProbe::SetPeer)
      .IntegerProp("Mode", &TProbe::GetMode, &TProbe::SetMode)
      .Default([](TProbe* P) { return P->GetMode() == 0; })
      .BooleanProp("Busy", &TProbe::GetBusy, nullptr)
      .EventProp("OnFire", &TProbe::OnFire)
      .EventProp("OnCompute", &TProbe::OnCompute);
  RegisterClass<TProbeRoot, TComponent>("TProbeRoot")
      .IntegerProp("Count", &TProbeRoot::GetCount, &TProbeRoot::SetCount)
      .Field("A", &TProbeRoot::A)
      .Field("B", &TProbeRoot::B)
      .Method("Fire", &TProbeRoot::Fire)
      .Method("Compute", &TProbeRoot::Compute);
  // Only the two fields are registered here; ClientWidth, Color and the font properties used in
  // the tests are inherited through TForm.
  RegisterClass<TNestRoot, TForm>("TNestRoot").Field("Outer", &TNestRoot::Outer).Field("Inner", &TNestRoot::Inner);
  return true;
}();

class Streaming : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(ProbesRegistered);
    GLog = &Log;
  }
  // The log dies with the fixture, so a pointer left set would make probes of a later test append
  // to a destroyed vector.
  void TearDown() override { GLog = nullptr; }
  std::vector<std::string> Log;
};

TEST_F(Streaming, SetsValuesInStoredOrderWhileLoadingThenReferencesThenLoadedRootFirst) {
  TProbeRoot Root;
  // Peer comes first in A and refers forward to B, so it can be set only once all objects exist.
  ReadComponentFromText(&Root, R"(object Root: TProbeRoot
  Count = 1
  object A: TProbe
    Peer = B
    Count = 2
    OnFire = Fire
  end
  object B: TProbe
    Text = 'b text'
    Peer = A
  end
end
)");
  // A.Count precedes A.Peer although the text has them the other way round, because references
  // wait until every object has its own values. B.Peer=A() has empty brackets because A stores no
  // Text. No entry may end in (not loading).
  const std::vector<std::string> Expected = {"Root.Count=1", "A.Count=2",    "B.Text=b text", "A.Peer=B(b text)",
                                             "B.Peer=A()",   "Root.Loaded", "A.Loaded",      "B.Loaded"};
  EXPECT_EQ(Log, Expected);

  EXPECT_EQ(Root.GetName(), "Root");
  ASSERT_EQ(Root.ComponentCount(), 2);
  EXPECT_EQ(Root.A, Root.FindComponent("A"));
  EXPECT_EQ(Root.B, Root.FindComponent("B"));
  EXPECT_EQ(Root.A->GetOwner(), &Root);
  EXPECT_EQ(Root.A->GetPeer(), Root.B);
  EXPECT_TRUE(Root.A->OnFire == TNotifyEvent(&Root, &TProbeRoot::Fire));
  Root.A->OnFire(Root.A);
  EXPECT_EQ(Root.Fired, 1);
  // The casts give the list elements one common type, without which the loop's initializer list
  // could not be deduced.
  for (TComponent* C : {static_cast<TComponent*>(&Root), static_cast<TComponent*>(Root.A)})
    EXPECT_FALSE(C->GetComponentState().Contains(csLoading));
}

TEST_F(Streaming, ReadsEveryKindOfValue) {
  TProbeRoot Root;
  // $1F is hexadecimal, 1 * 16 + 15 = 31. TRUE and kfancy differ in case from the usual spellings
  // and must still be recognized. The text also ends without a line break after the last end.
  ReadComponentFromText(&Root, R"(object Root: TProbeRoot
  object A: TProbe
    Count = $1F
    Flag = TRUE
    Kind = kfancy
    Options = [oA, oC]
    Mode = -3
    Peer = nil
    OnCompute = Compute
  end
end)");
  TProbe* A = Root.A;
  ASSERT_NE(A, nullptr);
  EXPECT_EQ(A->GetCount(), 31);
  EXPECT_TRUE(A->GetFlag());
  EXPECT_EQ(A->GetKind(), kFancy);
  EXPECT_TRUE(A->GetOptions() == (TOptions{oA, oC}));
  EXPECT_EQ(A->GetMode(), -3);
  EXPECT_EQ(A->GetPeer(), nullptr);
  int V = 1;
  A->OnCompute(A, V);
  EXPECT_EQ(V, 2);
}

TEST_F(Streaming, ReadsQuotedTextCharacterCodesAndJoinedStrings) {
  struct TCase {
    const char* Stored;
    const char* Expected;
  };
  // Stored is the value as spelled in a description. A doubled quote stands for one quote, a #
  // code counts only outside the quotes, and a plus joins pieces even across a line break. #233
  // must give the same bytes as an é typed directly.
  const TCase Cases[] = {
      {"''", ""},
      {"'It''s'", "It's"},
      {"'a'#13#10'b'", "a\r\nb"},
      {"'first ' +\n      'second'", "first second"},
      {"'Noeud répertoire?'", "Noeud répertoire?"},
      {"#233't'#233", "été"},
      {"'#x'", "#x"},
  };
  for (const TCase& C : Cases) {
    TProbeRoot Root;
    ReadComponentFromText(&Root, std::string("object Root: TProbeRoot\n  object A: TProbe\n    Text = ") + C.Stored +
                                     "\n  end\nend\n");
    EXPECT_EQ(Root.A->GetText(), C.Expected) << C.Stored;
  }
}

TEST_F(Streaming, PlacesControlsInTheEnclosingControlAndAssignsFields) {
  TNestRoot Root(nullptr);
  ReadComponentFromText(&Root, R"(object Root: TNestRoot
  ClientWidth = 300
  object Outer: TWinControl
    Align = alClient
    object Inner: TControl
      Width = 40
    end
  end
  object Loose: TProbe
  end
end)");
  ASSERT_NE(Root.Outer, nullptr);
  ASSERT_NE(Root.Inner, nullptr);
  // Nesting decides the parent only: Inner sits in Outer, but both it and the non-visual Loose are
  // owned by the root.
  EXPECT_EQ(Root.Outer->GetParent(), &Root);
  EXPECT_EQ(Root.Inner->GetParent(), Root.Outer);
  EXPECT_EQ(Root.Inner->GetOwner(), &Root);
  EXPECT_EQ(Root.Outer->GetWidth(), 300);  // aligned to the form's client area
  EXPECT_EQ(Root.Inner->GetWidth(), 40);
  auto* Loose = dynamic_cast<TProbe*>(Root.FindComponent("Loose"));
  ASSERT_NE(Loose, nullptr);
  EXPECT_EQ(Loose->GetOwner(), &Root);

  // Written back, the inner control sits inside the outer one again.
  const String Text = WriteComponentToText(&Root);
  const auto OuterAt = Text.find("object Outer: TWinControl");
  // The leading spaces are part of the check: four put Inner one level below Outer, while the two
  // before Loose put it directly in the root.
  const auto InnerAt = Text.find("    object Inner: TControl");
  const auto LooseAt = Text.find("\n  object Loose: TProbe");
  // Checked before the order, because npos is the largest position and a missing Loose would pass
  // the last comparison.
  EXPECT_NE(OuterAt, String::npos);
  EXPECT_NE(InnerAt, String::npos);
  EXPECT_NE(LooseAt, String::npos);
  EXPECT_LT(OuterAt, InnerAt);
  EXPECT_LT(InnerAt, LooseAt);
}

// ---------------------------------------------------------------------------
struct TErrorCase {
  // Also becomes the test's name, after the replacement done at the instantiation.
  const char* Name;
  // A borrowed pointer; the text must live until the tests have run.
  const char* Text;
  std::vector<const char*> Mentions;  // what the message must name
};

std::string InA(const char* Line) {
  return std::string("object Root: TProbeRoot\n  object A: TProbe\n    ") + Line + "\n  end\nend\n";
}

// Does not derive from Streaming, so no log is attached and the probes stay silent.
class StreamingErrors : public ::testing::TestWithParam<TErrorCase> {};

TEST_P(StreamingErrors, RaiseEReadErrorNamingTheLineAndTheCulprit) {
  const TErrorCase& C = GetParam();
  TProbeRoot Root;
  try {
    // Only an EReadError is caught here. The plain Exception from SetCount would escape and fail
    // the test, so the reader has to convert it.
    ReadComponentFromText(&Root, C.Text);
    FAIL() << "no error for " << C.Name;
  } catch (const EReadError& E) {
    const std::string Message = E.what();
    // Looks for the parts that matter instead of the whole message, so the wording around them may
    // change.
    for (const char* M : C.Mentions) EXPECT_NE(Message.find(M), std::string::npos) << Message << "\nlacks: " << M;
  }
}

// These strings are named objects because the cases keep only their c_str() pointers, which would
// dangle if taken from a temporary.
const std::string UnknownProperty = InA("Bogus = 1");
const std::string BadInteger = InA("Count = 'x'");
const std::string BadEnum = InA("Kind = kNoSuch");
const std::string BadBoolean = InA("Flag = 1");
const std::string BadSetMember = InA("Options = [oA, oZ]");
const std::string UnknownReference = InA("Peer = Nobody");
// Root exists but is a TProbeRoot, so the lookup succeeds and it is the class check that must
// refuse it.
const std::string WrongClassReference = InA("Peer = Root");
const std::string UnknownHandler = InA("OnFire = NoSuchHandler");
// Compute is a registered method of the root, so its name is found and the mismatch shows only
// when signatures are compared.
const std::string WrongSignature = InA("OnFire = Compute");
const std::string ReadOnly = InA("Busy = True");
// The number itself parses; it is the setter that throws, and its text must reappear together with
// the line and the property.
const std::string SetterRaises = InA("Count = -1");
const std::string MissingEquals = InA("Count 3");
const std::string Unterminated = InA("Text = 'abc");
// What follows the plus is an identifier, not another quoted piece.
const std::string DanglingPlus = InA("Text = 'abc' + Count");
// Both would wrap round past 2^64 to a small number.
const std::string HexPastTheLimit = InA("Count = $40000000000000000");
// 2^64 is 18446744073709551616, so this would wrap to 4; the hexadecimal one is a multiple of 2^64
// and would wrap to 0.
const std::string DecimalPastTheLimit = InA("Count = 18446744073709551620");

INSTANTIATE_TEST_SUITE_P(
    Cases, StreamingErrors,
    ::testing::Values(
        TErrorCase{"unknown class", "object Root: TProbeRoot\n  object A: TProbe\n  end\n  object X: TNoSuchClass\n  end\nend",
                   {"Line 4", "TNoSuchClass"}},
        TErrorCase{"unknown property", UnknownProperty.c_str(), {"Line 3", "A.Bogus", "TProbe"}},
        TErrorCase{"integer from a string", BadInteger.c_str(), {"Line 3", "A.Count", "'x'"}},
        TErrorCase{"unknown enumeration value", BadEnum.c_str(), {"Line 3", "A.Kind", "kNoSuch"}},
        TErrorCase{"Boolean from a number", BadBoolean.c_str(), {"Line 3", "A.Flag"}},
        TErrorCase{"unknown set member", BadSetMember.c_str(), {"Line 3", "A.Options", "oZ"}},
        TErrorCase{"unknown component", UnknownReference.c_str(), {"Line 3", "A.Peer", "Nobody"}},
        TErrorCase{"component of the wrong class", WrongClassReference.c_str(), {"Line 3", "A.Peer", "Root"}},
        TErrorCase{"unknown handler", UnknownHandler.c_str(), {"Line 3", "A.OnFire", "NoSuchHandler", "TProbeRoot"}},
        TErrorCase{"handler of the wrong signature", WrongSignature.c_str(), {"Line 3", "A.OnFire", "Compute", "signature"}},
        TErrorCase{"read-only property", ReadOnly.c_str(), {"Line 3", "A.Busy", "read-only"}},
        TErrorCase{"setter raising", SetterRaises.c_str(), {"Line 3", "A.Count", "must not be negative"}},
        TErrorCase{"duplicate name", "object Root: TProbeRoot\n  object A: TProbe\n  end\n  object A: TProbe\n  end\nend",
                   {"Line 4", "A"}},
        TErrorCase{"root of another class", "object Root: TProbe\nend", {"Line 1", "TProbe"}},
        TErrorCase{"missing equals sign", MissingEquals.c_str(), {"Line 3", "'='"}},
        TErrorCase{"unterminated string", Unterminated.c_str(), {"Line 3", "unterminated"}},
        TErrorCase{"plus without a string", DanglingPlus.c_str(), {"Line 3", "string"}},
        TErrorCase{"hexadecimal number too large", HexPastTheLimit.c_str(), {"Line 3", "too large"}},
        TErrorCase{"decimal number too large", DecimalPastTheLimit.c_str(), {"Line 3", "too large"}},
        TErrorCase{"missing end", "object Root: TProbeRoot\n  object A: TProbe\n  end\n", {"Line 4", "'end'"}},
        TErrorCase{"text after the last end", "object Root: TProbeRoot\nend\nend\n", {"Line 3", "end"}},
        TErrorCase{"no object", "Count = 1\n", {"Line 1", "'object'"}}),
    [](const ::testing::TestParamInfo<TErrorCase>& Info) {
      // GoogleTest allows only letters, digits and underscores here, so "unknown class" becomes
      // unknown_class. Case names must still differ after the replacement, since duplicate test
      // names are rejected.
      std::string N;
      // isalnum is undefined for negative values, which a plain char can hold, hence the cast.
      for (char Ch : std::string(Info.param.Name)) N += std::isalnum(static_cast<unsigned char>(Ch)) ? Ch : '_';
      return N;
    });

// ---------------------------------------------------------------------------
const char* const Stored = R"(object Root: TProbeRoot
  Count = 5
  object A: TProbe
    Count = 2
    Flag = True
    Text = 'It''s'#13#10'ok'
    Kind = kFancy
    Options = [oA, oC]
    Peer = B
    OnFire = Fire
  end
  object B: TProbe
    Count = 0
    Flag = False
    Text = 'été'
    Kind = kPlain
    Options = []
    Mode = 3
    OnCompute = Compute
  end
end
)";

// Stored is laid out exactly as the writer must produce it. A has no Mode line because 0 is its
// default, B has no Peer line because the reference is null, and neither has Busy. An empty set is
// still written, as Options = [].
TEST_F(Streaming, WritesInRegistryOrderWithoutDefaultsReadOnlyOnesOrEmptyReferences) {
  TProbeRoot Root;
  ReadComponentFromText(&Root, Stored);
  EXPECT_EQ(WriteComponentToText(&Root), Stored);
}

TEST_F(Streaming, ARoundTripGivesTheSameValues) {
  TProbeRoot First;
  ReadComponentFromText(&First, Stored);
  const String Written = WriteComponentToText(&First);
  TProbeRoot Second;
  ReadComponentFromText(&Second, Written);
  EXPECT_EQ(WriteComponentToText(&Second), Written);
  // Something lost or altered the same way in both passes could still give equal texts, so the
  // values are compared directly as well.
  for (const char* Name : {"A", "B"}) {
    auto* X = dynamic_cast<TProbe*>(First.FindComponent(Name));
    auto* Y = dynamic_cast<TProbe*>(Second.FindComponent(Name));
    ASSERT_TRUE(X && Y);
    EXPECT_EQ(X->GetCount(), Y->GetCount());
    EXPECT_EQ(X->GetText(), Y->GetText());
    EXPECT_EQ(X->GetKind(), Y->GetKind());
    EXPECT_TRUE(X->GetOptions() == Y->GetOptions());
    EXPECT_EQ(X->GetMode(), Y->GetMode());
    // Each tree has its own probes, so peers are compared by name, with null counting as the empty
    // name.
    EXPECT_EQ(X->GetPeer() ? X->GetPeer()->GetName() : "", Y->GetPeer() ? Y->GetPeer()->GetName() : "");
  }
  // Handler names are resolved against the root being read, so the event is bound to Second, not
  // to First.
  EXPECT_TRUE(Second.A->OnFire == TNotifyEvent(&Second, &TProbeRoot::Fire));
}

// A description holds only a handler's name, not the object it belongs to. Written as OnFire =
// Fire, the other root's handler would be bound to this root when read back.
TEST_F(Streaming, AnEventHoldingAnotherObjectsHandlerIsNotWritten) {
  TProbeRoot Root, Stranger;
  auto* A = new TProbe(&Root);
  A->SetName("A");
  A->OnFire = TNotifyEvent(&Stranger, &TProbeRoot::Fire);
  EXPECT_EQ(WriteComponentToText(&Root).find("OnFire"), String::npos);
  A->OnFire = TNotifyEvent(&Root, &TProbeRoot::Fire);
  EXPECT_NE(WriteComponentToText(&Root).find("OnFire = Fire"), String::npos);
}

TEST_F(Streaming, AFormRoundTripKeepsColoursFontsAndClientSize) {
  // The text must match the writer's output exactly, including the property order. Outer's Width
  // equals ClientWidth because alTop stretches it to the form's client area. It has a colour of
  // its own but no font lines, since it takes the font from the form and the writer must not add
  // any.
  const char* const Form = R"(object Root: TNestRoot
  Left = 10
  Top = 20
  ClientWidth = 628
  ClientHeight = 444
  Color = clBtnFace
  Font.Name = 'Tahoma'
  Font.Height = -11
  Caption = 'zarnDBTreeview Demo'
  object Outer: TWinControl
    Left = 0
    Top = 0
    Width = 628
    Height = 29
    Align = alTop
    Color = clWindow
    ParentColor = False
    TabOrder = 0
    TabStop = False
  end
end
)";
  TNestRoot Root(nullptr);
  ReadComponentFromText(&Root, Form);
  EXPECT_EQ(Root.GetClientWidth(), 628);
  EXPECT_EQ(Root.Outer->GetColor(), clWindow);
  EXPECT_EQ(Root.Outer->GetFontName(), "Tahoma");  // from the form
  EXPECT_EQ(WriteComponentToText(&Root), Form);
}

}  // namespace
