// Objects, method events, components (ownership, names, free notification)
// and the class registry.

#include "platform/Classes.h"
#include "platform/Controls.h"
#include "platform/Forms.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

// ---------------------------------------------------------------------------
struct THandlerHost : TObject {
  int Calls = 0;
  TObject* LastSender = nullptr;
  // Keeps the sender, so a test can tell the object passed in from the object the event is bound
  // to.
  void Handle(TObject* Sender) {
    ++Calls;
    LastSender = Sender;
  }
  // Has the signature of Handle, so two events on one object can differ in the method alone.
  void Other(TObject*) {}
  // Takes its value by reference, to show that an event passes on the caller's variable and not a
  // copy.
  void Double(TObject*, int& Value) { Value *= 2; }
};

TEST(TEvent, CallsTheBoundMethodAndEqualsOnlyTheSameObjectAndMethod) {
  THandlerHost A, B;
  TNotifyEvent E(&A, &THandlerHost::Handle);
  EXPECT_TRUE(E.Assigned());
  EXPECT_EQ(E.Data(), &A);
  // Equality needs both the same object and the same method. The next lines change one of them at
  // a time, then compare with an empty event.
  EXPECT_TRUE(E == TNotifyEvent(&A, &THandlerHost::Handle));
  EXPECT_FALSE(E == TNotifyEvent(&B, &THandlerHost::Handle));
  EXPECT_FALSE(E == TNotifyEvent(&A, &THandlerHost::Other));
  EXPECT_FALSE(E == TNotifyEvent());

  // The event is bound to A and B is only the argument: the call must count on A and record B as
  // the sender.
  E(&B);
  EXPECT_EQ(A.Calls, 1);
  EXPECT_EQ(A.LastSender, &B);

  TEvent<TObject*, int&> ByRef(&A, &THandlerHost::Double);
  int Value = 21;
  ByRef(nullptr, Value);
  // If the event copied its argument, Value would still be 21.
  EXPECT_EQ(Value, 42);
}

TEST(TEvent, ClearedOrNullEventIsUnassignedAndCallingItDoesNothing) {
  THandlerHost A;
  TNotifyEvent E(&A, &THandlerHost::Handle);
  E.Clear();
  EXPECT_FALSE(E.Assigned());
  EXPECT_TRUE(E == TNotifyEvent(nullptr));
  // Calling an unassigned event is allowed and has no effect, so callers need not ask Assigned
  // first.
  E(nullptr);
  EXPECT_EQ(A.Calls, 0);
  // An object pointer of null makes the event unassigned, even though a method is given.
  TNotifyEvent FromNullObject(static_cast<THandlerHost*>(nullptr), &THandlerHost::Handle);
  EXPECT_FALSE(FromNullObject.Assigned());
}

TEST(TSet, IncludeExcludeAndOperators) {
  enum E { a, b, c };
  TSet<E> S{a, c};
  EXPECT_TRUE(S.Contains(a));
  EXPECT_FALSE(S.Contains(b));
  // Both calls return the set, so they can be chained: {a, c} becomes {c} and then {b, c}.
  S.Exclude(a).Include(b);
  EXPECT_TRUE(S == (TSet<E>{b, c}));
  // Minus takes members out, the star below keeps the common ones and plus joins two sets.
  EXPECT_TRUE((S - TSet<E>{c}) == TSet<E>{b});
  EXPECT_TRUE((S * TSet<E>{a, b}) == TSet<E>{b});
  // Each member is the bit of its ordinal: a is 0 and c is 2, which gives binary 101.
  EXPECT_TRUE((TSet<E>{a} + TSet<E>{c}).Raw() == 0b101);
}

// ---------------------------------------------------------------------------
// A component that records what happens to it in a shared log.
class TLogged : public TComponent {
public:
  TLogged(TComponent* AOwner, std::vector<std::string>* ALog, std::string ATag)
      : TComponent(AOwner), Log(ALog), Tag(std::move(ATag)) {
    // The tag is also kept outside the object, because listeners may ask for it when the TLogged
    // part has already been destroyed.
    Tags()[this] = Tag;
  }
  ~TLogged() override { Log->push_back("~" + Tag); }

  void Notification(TComponent* AComponent, TOperation Operation) override {
    // The base class comes first, so its own handling of the notice still takes place.
    TComponent::Notification(AComponent, Operation);
    if (Operation != opRemove) return;
    // "whole" when the one going can still be looked at as what it is.
    const bool Whole = dynamic_cast<TLogged*>(AComponent) != nullptr;
    // Looks the tag up by address and never reads it from the component, which may be half
    // destroyed. The ending " whole" is added only if the cast to TLogged still worked.
    Log->push_back(Tag + " hears " + Tags()[AComponent] + " go" + (Whole ? " whole" : ""));
  }

  static std::map<const TComponent*, std::string>& Tags() {
    // The map outlives all the objects and its entries are not removed. A new object at a used
    // address overwrites the old tag in its constructor.
    static std::map<const TComponent*, std::string> Map;
    return Map;
  }

  // Not owned. The log must outlive the components, since their destructors write to it; the tests
  // therefore declare it before the owner.
  std::vector<std::string>* Log;
  std::string Tag;
};

// Whether a line of the log starts with Line.
bool Contains(const std::vector<std::string>& Log, const std::string& Line) {
  // rfind with position 0 looks at the start of the line only, so "b hears a go" also matches a
  // line that ends in "whole".
  return std::any_of(Log.begin(), Log.end(), [&](const std::string& L) { return L.rfind(Line, 0) == 0; });
}

TEST(TComponent, OwnerDestroysItsComponentsLastFirstAndSiblingsHearOfEachWhileItIsWhole) {
  std::vector<std::string> Log;
  auto* Owner = new TComponent(nullptr);
  new TLogged(Owner, &Log, "a");
  new TLogged(Owner, &Log, "b");
  new TLogged(Owner, &Log, "c");
  ASSERT_EQ(Owner->ComponentCount(), 3);
  delete Owner;
  // c goes first; a and b are told of it while c can still be looked at.
  const std::vector<std::string> Expected = {"b hears c go whole", "a hears c go whole", "~c",
                                             "a hears b go whole", "~b", "~a"};
  // The whole order matters: for each component the siblings are told first, from the last to the
  // first, and only then does its destructor run. Nobody hears of a, because it is the last one
  // left.
  EXPECT_EQ(Log, Expected);
}

TEST(TComponent, DeletingAComponentTakesItOutOfItsOwner) {
  std::vector<std::string> Log;
  TComponent Owner(nullptr);
  auto* A = new TLogged(&Owner, &Log, "a");
  auto* B = new TLogged(&Owner, &Log, "b");
  A->SetName("A");
  // Deletes an owned component directly. It has to leave the owner's list and name lookup by
  // itself, or the owner would later delete it a second time.
  delete A;
  EXPECT_EQ(Owner.ComponentCount(), 1);
  EXPECT_EQ(Owner.Components(0), B);
  EXPECT_EQ(Owner.FindComponent("A"), nullptr);
  EXPECT_TRUE(Contains(Log, "b hears a go"));
}

TEST(TComponent, NamesAreUniqueAmongAnOwnersComponentsWithoutRegardToCase) {
  TComponent Owner(nullptr);
  auto* A = new TComponent(&Owner);
  auto* B = new TComponent(&Owner);
  A->SetName("Table");
  EXPECT_EQ(Owner.FindComponent("TABLE"), A);
  EXPECT_THROW(B->SetName("table"), EComponentError);
  // A refused name changes nothing: B stays without a name.
  EXPECT_EQ(B->GetName(), "");
  EXPECT_NO_THROW(A->SetName("TABLE"));  // its own name, other case
  // A name must be an identifier, so a leading digit is refused, and so is a blank inside, as the
  // next line shows.
  EXPECT_THROW(B->SetName("1st"), EComponentError);
  EXPECT_THROW(B->SetName("a b"), EComponentError);
  auto* C = new TComponent(&Owner);  // empty names do not clash
  EXPECT_EQ(C->GetName(), "");
  // B and C have no name, but an empty search must not find either of them.
  EXPECT_EQ(Owner.FindComponent(""), nullptr);
  TComponent Unowned(nullptr);
  // Without an owner there are no siblings to clash with, so a name used elsewhere is accepted.
  EXPECT_NO_THROW(Unowned.SetName("Table"));
}

TEST(TComponent, FreeNotificationTellsTheAskerAndIsUndoneWhenEitherSideGoes) {
  std::vector<std::string> Log;
  {
    // Unowned, so that only free notification can tell them.
    auto* Source = new TLogged(nullptr, &Log, "source");
    auto* Watcher = new TLogged(nullptr, &Log, "watcher");
    Source->FreeNotification(Watcher);
    Source->FreeNotification(Watcher);  // once is enough
    delete Source;
    // Asking twice must give one notice, so the lines are counted and not just looked for.
    EXPECT_EQ(std::count_if(Log.begin(), Log.end(), [](const std::string& L) { return L.rfind("watcher hears source go", 0) == 0; }), 1);
    Log.clear();
    delete Watcher;
    // The source is gone by now, so the watcher's end must not reach back to it: its own
    // destructor is the only line.
    EXPECT_EQ(Log, std::vector<std::string>{"~watcher"});
  }
  {
    Log.clear();
    auto* Source = new TLogged(nullptr, &Log, "source");
    auto* Watcher = new TLogged(nullptr, &Log, "watcher");
    Source->FreeNotification(Watcher);
    delete Watcher;  // the source must not call a watcher that is gone
    delete Source;
    EXPECT_FALSE(Contains(Log, "watcher hears source go"));
  }
  {
    Log.clear();
    auto* Source = new TLogged(nullptr, &Log, "source");
    auto* Watcher = new TLogged(nullptr, &Log, "watcher");
    Source->FreeNotification(Watcher);
    // Withdrawing the request while both still live must leave the later deletion of the source
    // unheard.
    Source->RemoveFreeNotification(Watcher);
    delete Source;
    delete Watcher;
    EXPECT_FALSE(Contains(Log, "watcher hears source go"));
  }
}

TEST(TComponent, DesigningAndLoadingStates) {
  TComponent Owner(nullptr);
  auto* Child = new TComponent(&Owner);
  // With one argument the state goes down to the components already owned. The next lines show
  // that one created later takes it over from its owner.
  Owner.SetDesigning(true);
  EXPECT_TRUE(Child->GetComponentState().Contains(csDesigning));
  auto* Late = new TComponent(&Owner);  // joins a designing owner
  EXPECT_TRUE(Late->GetComponentState().Contains(csDesigning));
  // The second argument limits the change to the owner itself, so the child keeps its designing
  // state.
  Owner.SetDesigning(false, false);
  EXPECT_FALSE(Owner.GetComponentState().Contains(csDesigning));
  EXPECT_TRUE(Child->GetComponentState().Contains(csDesigning));

  Child->BeginLoading();
  EXPECT_TRUE(Child->GetComponentState().Contains(csLoading));
  // Loaded ends what BeginLoading started by taking csLoading away again.
  Child->Loaded();
  EXPECT_FALSE(Child->GetComponentState().Contains(csLoading));
}

// ---------------------------------------------------------------------------
class TShape : public TComponent {
public:
  using TComponent::TComponent;
  int GetSize() const { return FSize; }
  void SetSize(int V) { FSize = V; }
  int GetDepth() const { return FDepth; }
  void SetDepth(int V) { FDepth = V; }
  // A public member, because the registration below reaches the event through a pointer to it.
  TNotifyEvent OnChange;

private:
  int FSize = 0;
  int FDepth = 0;
};

class TBox : public TShape {
public:
  using TShape::TShape;
  bool GetOpen() const { return FOpen; }
  void SetOpen(bool V) { FOpen = V; }
  // Points to a component without owning it. It is registered as a field under the name Lid, which
  // ties it to an owned component of that name.
  TShape* Lid = nullptr;
  // Has the parameters of TNotifyEvent, so it can be found by name and bound to OnChange.
  void Changed(TObject*) {}

private:
  bool FOpen = false;
};

// Left out of the registration below, to show what the registry answers for a class it does not
// know.
class TUnregisteredBox : public TBox {
public:
  using TBox::TBox;
};

class TAbstractShape : public TComponent {
public:
  using TComponent::TComponent;
  // Pure virtual, so no object of this class can be made and the registry has nothing to create.
  virtual void Draw() = 0;
};

// The lambda runs while the program's globals are set up, so the classes are registered before any
// test starts. Each base is registered before the class derived from it.
const bool ShapesRegistered = [] {
  RegisterClass<TShape, TComponent>("TShape")
      .IntegerProp("Size", &TShape::GetSize, &TShape::SetSize)
      .IntegerProp("Depth", &TShape::GetDepth, &TShape::SetDepth)
      .EventProp("OnChange", &TShape::OnChange);
  // Size is declared again on TBox with a default rule: a size of 0 counts as the default.
  // TShape's own entry has no such rule.
  RegisterClass<TBox, TShape>("TBox")
      .BooleanProp("Open", &TBox::GetOpen, &TBox::SetOpen)
      .IntegerProp<int>("Size", &TShape::GetSize, &TShape::SetSize)  // redeclared
      .Default([](TBox* B) { return B->GetSize() == 0; })
      .Field("Lid", &TBox::Lid)
      .Method("Changed", &TBox::Changed);
  RegisterClass<TAbstractShape, TComponent>("TAbstractShape");
  return true;
}();

std::vector<std::string> Names(const std::vector<const TPropInfo*>& Props) {
  std::vector<std::string> R;
  for (const TPropInfo* P : Props) R.push_back(P->Name);
  return R;
}

TEST(Registry, FindsClassesByNameWithoutRegardToCaseAndRaisesForUnknownOnes) {
  ASSERT_TRUE(ShapesRegistered);
  // Compares addresses: both lookups must return the same TClassInfo, not equal copies.
  EXPECT_EQ(FindClass("tbox"), &GetClass("TBox"));
  EXPECT_EQ(FindClass("TNoSuchClass"), nullptr);
  EXPECT_THROW(GetClass("TNoSuchClass"), EClassNotFound);
  EXPECT_EQ(FindClassByType(typeid(TBox))->Name, "TBox");
  EXPECT_TRUE(GetClass("TBox").InheritsFrom("TComponent"));
  // The relation reaches upwards over several steps, ignores case and goes one way only, as the
  // next line shows.
  EXPECT_TRUE(GetClass("TBox").InheritsFrom("tshape"));
  EXPECT_FALSE(GetClass("TShape").InheritsFrom("TBox"));
}

TEST(Registry, ClassNameIsTheRegisteredNameOrTheCxxNameAndFindClassOfTheNearestRegistered) {
  TBox Box(nullptr);
  EXPECT_EQ(Box.ClassName(), "TBox");
  TUnregisteredBox Odd(nullptr);
  // The C++ name depends on the compiler and may carry extra characters, so the test only looks
  // for the class name inside it.
  EXPECT_NE(Odd.ClassName().find("TUnregisteredBox"), std::string::npos);
  // The object's own class is unknown, so the search climbs to TBox, its nearest registered base.
  EXPECT_EQ(FindClassOf(&Odd), &GetClass("TBox"));
  EXPECT_EQ(FindClassOf(nullptr), nullptr);
}

TEST(Registry, PropertiesComeInheritedFirstAndARedeclaredOneKeepsItsInheritedPlace) {
  // Size is declared on both classes but listed once, at the first place it has in TShape and not
  // beside Open.
  EXPECT_EQ(Names(GetClass("TBox").AllProperties()), (std::vector<std::string>{"Size", "Depth", "OnChange", "Open"}));
  const TPropInfo* Size = GetClass("TBox").FindProperty("SIZE");
  ASSERT_NE(Size, nullptr);
  EXPECT_TRUE(Size->IsDefault);  // the redeclared one, with its default
  // The new declaration belongs to TBox alone and must not alter the entry of the base class.
  EXPECT_FALSE(GetClass("TShape").FindProperty("Size")->IsDefault);
  EXPECT_EQ(GetClass("TBox").FindProperty("OnChange")->EventType, std::type_index(typeid(TNotifyEvent)));
  EXPECT_EQ(GetClass("TShape").FindProperty("Open"), nullptr);
}

TEST(Registry, PropertyAccessorsReadAndWriteThroughTheObject) {
  TBox Box(nullptr);
  const TClassInfo& Info = GetClass("TBox");
  TPropertyValue V;
  V.Integer = 7;
  Info.FindProperty("Depth")->Write(&Box, V);
  EXPECT_EQ(Box.GetDepth(), 7);
  EXPECT_EQ(Info.FindProperty("Depth")->Read(&Box).Integer, 7);
  // The kind has to change along with the value. The integer case above leaves it as it was
  // constructed.
  V.Kind = TPropertyValue::Type::vaBoolean;
  V.Boolean = true;
  Info.FindProperty("Open")->Write(&Box, V);
  EXPECT_TRUE(Box.GetOpen());

  const TMethodInfo* Changed = Info.FindMethod("changed");
  ASSERT_NE(Changed, nullptr);
  const TPropInfo* OnChange = Info.FindProperty("OnChange");
  EXPECT_FALSE(OnChange->EventAssigned(&Box));
  // Binding by name: the method found in the registry is bound to this object and set as its
  // event. The result must equal an event built directly in C++.
  OnChange->SetEvent(&Box, Changed->Bind(&Box));
  EXPECT_TRUE(Box.OnChange == TNotifyEvent(&Box, &TBox::Changed));
  EXPECT_TRUE(OnChange->EventIs(&Box, Changed->Bind(&Box)));

  TShape Lid(nullptr);
  const TFieldInfo* Field = Info.FindField("LID");
  ASSERT_NE(Field, nullptr);
  // Accepts looks at the type: a TShape fits the field, while the plain TComponent below does not.
  EXPECT_TRUE(Field->Accepts(&Lid));
  TComponent Plain(nullptr);
  EXPECT_FALSE(Field->Accepts(&Plain));
  Field->Assign(&Box, &Lid);
  EXPECT_EQ(Box.Lid, &Lid);
}

TEST(Registry, CreatesConcreteClassesWithTheirOwnerButNotAbstractOnes) {
  TComponent Owner(nullptr);
  // Create can be empty, as it is for the abstract class below, so it is tested before it is
  // called.
  ASSERT_TRUE(GetClass("TBox").Create);
  TComponent* Made = GetClass("TBox").Create(&Owner);
  EXPECT_NE(dynamic_cast<TBox*>(Made), nullptr);
  EXPECT_EQ(Made->GetOwner(), &Owner);
  EXPECT_FALSE(GetClass("TAbstractShape").Create);
}

TEST(Registry, AFormsFieldNamingADeletedComponentIsCleared) {
  TBox Box(nullptr);
  auto* Lid = new TShape(&Box);
  // The name must match the registered field, since it is what connects the component with
  // Box.Lid.
  Lid->SetName("Lid");
  Box.Lid = Lid;
  delete Lid;
  // Without the clearing, the field would point to a deleted object.
  EXPECT_EQ(Box.Lid, nullptr);
}

TEST(Registry, ThePlatformsBaseClassesPublishTheirProperties) {
  const std::vector<std::string> ControlProps = {
      "Left",       "Top",        "Width",      "Height",   "ClientWidth", "ClientHeight",   "Align",
      "Visible",    "Enabled",    "Color",      "ParentColor", "Font.Name", "Font.Height",  "ParentFont",
      "ShowHint",   "ParentShowHint", "Cursor", "DragCursor", "OnClick",   "OnDblClick",     "OnMouseDown",
      "OnMouseMove", "OnMouseUp", "OnContextPopup"};
  // The full list is compared, so a property that is added, removed or moved shows up here. The
  // other classes are only asked for some names.
  EXPECT_EQ(Names(GetClass("TControl").AllProperties()), ControlProps);
  for (const char* Name : {"TabOrder", "TabStop", "Ctl3D", "ParentCtl3D", "OnEnter", "OnExit", "OnKeyDown",
                           "OnKeyPress", "OnKeyUp"})
    EXPECT_NE(GetClass("TWinControl").FindProperty(Name), nullptr) << Name;
  for (const char* Name : {"Caption", "OnCreate", "OnDestroy", "OnShow", "OnClose", "ClientWidth"})
    EXPECT_NE(GetClass("TForm").FindProperty(Name), nullptr) << Name;
  EXPECT_TRUE(GetClass("TForm").InheritsFrom("TCustomForm"));
  EXPECT_TRUE(GetClass("TCustomForm").InheritsFrom("TWinControl"));
  EXPECT_NE(FindClass("TComponent"), nullptr);
  // Colour and cursor names read as integers, on any integer property.
  int64_t V = 0;
  // The result tells whether the name is known, and the value comes back through V. Names ignore
  // case here too.
  ASSERT_TRUE(IdentToInteger("clbtnface", V));
  EXPECT_EQ(V, clBtnFace);
  ASSERT_TRUE(IdentToInteger("crDrag", V));
  EXPECT_EQ(V, crDrag);
  EXPECT_FALSE(IdentToInteger("clNoSuchColour", V));
}

}  // namespace
