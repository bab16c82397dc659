#pragma once
// Objects, components, method events, small sets, and the registry of
// classes and published properties that stored form descriptions are read
// through.

#include "platform/SysUtils.h"

#include <any>
#include <bitset>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <memory>
#include <typeindex>
#include <utility>
#include <vector>

// ---------------------------------------------------------------------------
// TSet: a set of enumeration values, as the class library's Pascal-style sets.
template <typename E, std::size_t Bits = 16>
class TSet {
public:
  constexpr TSet() noexcept = default;
  constexpr TSet(std::initializer_list<E> Values) noexcept {
    for (E V : Values) Include(V);
  }
  constexpr bool Contains(E V) const noexcept { return (FBits >> Bit(V)) & 1u; }
  constexpr TSet& Include(E V) noexcept { FBits |= Mask(V); return *this; }
  constexpr TSet& Exclude(E V) noexcept { FBits &= ~Mask(V); return *this; }
  constexpr bool Empty() const noexcept { return FBits == 0; }
  constexpr unsigned long long Raw() const noexcept { return FBits; }
  static constexpr TSet FromRaw(unsigned long long Raw) noexcept { TSet S; S.FBits = Raw; return S; }

  friend constexpr TSet operator+(TSet A, TSet B) noexcept { return FromRaw(A.FBits | B.FBits); }
  friend constexpr TSet operator-(TSet A, TSet B) noexcept { return FromRaw(A.FBits & ~B.FBits); }
  friend constexpr TSet operator*(TSet A, TSet B) noexcept { return FromRaw(A.FBits & B.FBits); }
  friend constexpr bool operator==(TSet A, TSet B) noexcept { return A.FBits == B.FBits; }

private:
  static constexpr unsigned Bit(E V) noexcept { return static_cast<unsigned>(V); }
  static constexpr unsigned long long Mask(E V) noexcept { return 1ull << Bit(V); }
  static_assert(Bits <= 64);
  unsigned long long FBits = 0;
};

// ---------------------------------------------------------------------------
class TObject {
public:
  TObject() = default;
  TObject(const TObject&) = delete;
  TObject& operator=(const TObject&) = delete;
  virtual ~TObject() = default;

  // The registered class name ("TZarnDBTreeView"); the C++ type name when the
  // class was never registered.
  String ClassName() const;
};

// ---------------------------------------------------------------------------
// TEvent: a single-cast event handler, the pair of an object and one of its
// methods. Two handlers are equal when both the object and the method are.
// Calling an unassigned handler does nothing.
template <typename... Args>
class TEvent {
public:
  TEvent() noexcept = default;
  TEvent(std::nullptr_t) noexcept {}

  template <class C>
  TEvent(C* Object, void (C::*Method)(Args...)) noexcept
      : FObject(Object), FThunk(Object && Method ? &Thunk<C> : nullptr) {
    static_assert(sizeof(Method) <= sizeof(FMethod), "method pointer too large");
    if (FThunk) std::memcpy(FMethod, &Method, sizeof(Method));
  }

  bool Assigned() const noexcept { return FThunk != nullptr; }
  explicit operator bool() const noexcept { return Assigned(); }
  void Clear() noexcept { *this = TEvent(); }
  void* Data() const noexcept { return FObject; }

  void operator()(Args... A) const {
    if (FThunk) FThunk(FObject, FMethod, std::forward<Args>(A)...);
  }

  friend bool operator==(const TEvent& L, const TEvent& R) noexcept {
    return L.FObject == R.FObject && L.FThunk == R.FThunk &&
           std::memcmp(L.FMethod, R.FMethod, sizeof(L.FMethod)) == 0;
  }

private:
  using ThunkFn = void (*)(void*, const unsigned char*, Args...);
  template <class C>
  static void Thunk(void* Object, const unsigned char* Raw, Args... A) {
    void (C::*Method)(Args...);
    std::memcpy(&Method, Raw, sizeof(Method));
    (static_cast<C*>(Object)->*Method)(std::forward<Args>(A)...);
  }

  void* FObject = nullptr;
  ThunkFn FThunk = nullptr;
  alignas(void*) unsigned char FMethod[2 * sizeof(void*)] = {};
};

using TNotifyEvent = TEvent<TObject* /*Sender*/>;

// ---------------------------------------------------------------------------
enum TComponentStateFlag { csLoading, csReading, csWriting, csDestroying, csDesigning };
using TComponentState = TSet<TComponentStateFlag>;

enum TOperation { opInsert, opRemove };

class EComponentError : public Exception {
public:
  using Exception::Exception;
};

// A component is owned by another component, which destroys it; it has a
// name unique among its owner's components, and it can ask another component
// to tell it when that one is destroyed (free notification).
class TComponent : public TObject {
public:
  explicit TComponent(TComponent* AOwner);
  ~TComponent() override;

  TComponent* GetOwner() const noexcept { return FOwner; }
  const String& GetName() const noexcept { return FName; }
  // Raises EComponentError when another component of the same owner has the name.
  virtual void SetName(const String& NewName);

  TComponentState GetComponentState() const noexcept { return FComponentState; }
  // For tests and the form reader: switch the designer state on or off.
  void SetDesigning(bool Value, bool SetChildren = true);

  int ComponentCount() const noexcept { return static_cast<int>(FComponents.size()); }
  TComponent* Components(int Index) const { return FComponents.at(static_cast<std::size_t>(Index)); }
  // By name, without regard to letter case; nullptr when absent.
  TComponent* FindComponent(const String& AName) const;

  // AComponent's Notification(this, opRemove) runs when this component is
  // destroyed. Registration is mutual and undone when either side goes.
  void FreeNotification(TComponent* AComponent);
  void RemoveFreeNotification(TComponent* AComponent);

  // Runs once after the form reader has set every stored property and fixed
  // every reference; the base clears csLoading.
  virtual void Loaded();

  // The component a stored description writes this one inside, and where the
  // form reader places a part read inside another (a control in its parent
  // control). The base has none and places nowhere.
  virtual TComponent* GetParentComponent() const { return nullptr; }
  virtual void SetParentComponent(TComponent* /*Value*/) {}

  // Used by the form reader around the reading of stored properties.
  void BeginLoading();

protected:
  // Destroys the owned components, last first. Every owner runs it from its
  // destructor; a class whose components must go while its own parts are
  // still alive (a form, whose controls live in its window) runs it earlier.
  void DestroyComponents();
  // Marks the component and all it owns as going (csDestroying), ahead of
  // the destructors, for a class that tears down in steps.
  void Destroying();
  // Called on owners for their components being inserted or removed, and on
  // every component that asked for free notification of AComponent.
  virtual void Notification(TComponent* AComponent, TOperation Operation);
  void InsertComponent(TComponent* AComponent);
  void RemoveComponent(TComponent* AComponent);

private:
  void NotifyDestruction();

  TComponent* FOwner = nullptr;
  String FName;
  TComponentState FComponentState;
  std::vector<TComponent*> FComponents;
  std::vector<TComponent*> FFreeNotifies;
};

// ---------------------------------------------------------------------------
// The registry of classes and their published properties.
//
// Every class that a stored form description may name is registered once,
// with its base class and its published properties in their stored order:
//
//   static const bool Registered = [] {
//     RegisterClass<TMyControl, TWinControl>("TMyControl")
//         .StringProp("Caption", &TMyControl::GetCaption, &TMyControl::SetCaption)
//         .ReferenceProp<TDataSource>("DataSource", &TMyControl::GetDataSource, &TMyControl::SetDataSource)
//         .EventProp("OnChange", &TMyControl::OnChange);
//     return true;
//   }();
//
// A form class also publishes its component fields and its handlers:
//
//   RegisterClass<TForm1, TForm>("TForm1")
//       .Field("DBTV", &TForm1::DBTV)
//       .Method("FormCreate", &TForm1::FormCreate);

enum class TPropertyKind { pkInteger, pkBoolean, pkString, pkEnum, pkSet, pkReference, pkEvent };

// A value as it stands in a description: a number, True/False, a quoted
// string, an identifier (enumeration value, component or handler name), or a
// set of identifiers in brackets.
struct TPropertyValue {
  enum class Type { vaInteger, vaBoolean, vaString, vaIdent, vaSet } Kind = Type::vaInteger;
  int64_t Integer = 0;
  bool Boolean = false;
  String Text;
  std::vector<String> Items;
};

struct TPropInfo {
  String Name;  // may be dotted for a sub-property ("Font.Name")
  TPropertyKind Kind = TPropertyKind::pkInteger;
  std::vector<std::pair<String, int64_t>> Symbols;  // enumeration and set members
  bool ReadOnly = false;                            // never read nor written by streaming
  std::function<bool(TObject*)> IsDefault;          // writer skips when true; unset: always stored

  // Integer, Boolean, String, Enum and Set properties.
  std::function<void(TObject*, const TPropertyValue&)> Write;
  std::function<TPropertyValue(TObject*)> Read;
  // Reference properties.
  std::function<bool(TComponent*)> Accepts;
  std::function<void(TObject*, TComponent*)> SetReference;
  std::function<TComponent*(TObject*)> GetReference;
  // Event properties: the handler travels as std::any holding the exact TEvent type.
  std::type_index EventType = typeid(void);
  std::function<void(TObject*, const std::any&)> SetEvent;
  std::function<bool(TObject*, const std::any&)> EventIs;
  std::function<bool(TObject*)> EventAssigned;
};

struct TMethodInfo {
  String Name;
  std::type_index EventType = typeid(void);
  std::function<std::any(TObject* Root)> Bind;  // makes the TEvent bound to Root
};

struct TFieldInfo {
  String Name;
  std::function<bool(TComponent*)> Accepts;
  std::function<void(TObject* Root, TComponent*)> Assign;
};

struct TClassInfo {
  String Name;
  std::type_index Type = typeid(void);
  // The base class's type; resolved at lookup time, because registrations in
  // different units run in no fixed order. typeid(void) for a root class.
  std::type_index ParentType = typeid(void);
  std::function<TComponent*(TComponent* Owner)> Create;  // unset for abstract classes
  std::function<bool(const TObject*)> IsInstance;        // dynamic type check
  std::vector<TPropInfo> Properties;                     // own, in stored order
  std::vector<TMethodInfo> Methods;
  std::vector<TFieldInfo> Fields;

  const TClassInfo* Parent() const;
  // Inherited properties first, then the class's own; a redeclared name
  // replaces the inherited one in the inherited place.
  std::vector<const TPropInfo*> AllProperties() const;
  const TPropInfo* FindProperty(const String& Name) const;  // case-insensitive
  const TMethodInfo* FindMethod(const String& Name) const;
  const TFieldInfo* FindField(const String& Name) const;
  bool InheritsFrom(const String& AncestorName) const;
};

class EClassNotFound : public Exception {
public:
  using Exception::Exception;
};

// Registry lookups. FindClass returns nullptr for an unknown name; GetClass
// raises EClassNotFound.
const TClassInfo* FindClass(const String& Name);
const TClassInfo& GetClass(const String& Name);
const TClassInfo* FindClassOf(const TObject* Object);  // the most derived registered class
const TClassInfo* FindClassByType(std::type_index Type);
TClassInfo& RegisterClassInfo(TClassInfo Info);

// Identifiers that every integer property accepts when read, whatever class
// registered it: colour and cursor names, so that a control class
// republishing Color without its identifiers still reads "clWindow".
void RegisterIntegerIdents(const std::vector<std::pair<String, int64_t>>& Idents);
bool IdentToInteger(const String& Ident, int64_t& Value);

template <class T>
class TClassRegistration {
public:
  explicit TClassRegistration(TClassInfo& Info) : FInfo(Info) {}

  template <class V>
  TClassRegistration& IntegerProp(const String& Name, V (T::*Get)() const, void (T::*SetFn)(V)) {
    TPropInfo P = Base(Name, TPropertyKind::pkInteger);
    P.Read = [Get](TObject* O) { TPropertyValue R; R.Integer = (Self(O)->*Get)(); return R; };
    if (SetFn) P.Write = [SetFn](TObject* O, const TPropertyValue& R) { (Self(O)->*SetFn)(static_cast<V>(R.Integer)); };
    else P.ReadOnly = true;
    return Add(std::move(P));
  }

  TClassRegistration& BooleanProp(const String& Name, bool (T::*Get)() const, void (T::*SetFn)(bool)) {
    TPropInfo P = Base(Name, TPropertyKind::pkBoolean);
    P.Read = [Get](TObject* O) {
      TPropertyValue V; V.Kind = TPropertyValue::Type::vaBoolean; V.Boolean = (Self(O)->*Get)(); return V;
    };
    if (SetFn) P.Write = [SetFn](TObject* O, const TPropertyValue& V) { (Self(O)->*SetFn)(V.Boolean); };
    else P.ReadOnly = true;
    return Add(std::move(P));
  }

  template <class G, class S>
  TClassRegistration& StringProp(const String& Name, G Get, S SetFn) {
    TPropInfo P = Base(Name, TPropertyKind::pkString);
    P.Read = [Get](TObject* O) {
      TPropertyValue V; V.Kind = TPropertyValue::Type::vaString; V.Text = (Self(O)->*Get)(); return V;
    };
    P.Write = [SetFn](TObject* O, const TPropertyValue& V) { (Self(O)->*SetFn)(V.Text); };
    return Add(std::move(P));
  }

  template <class E>
  TClassRegistration& EnumProp(const String& Name, E (T::*Get)() const, void (T::*SetFn)(E),
                           std::initializer_list<std::pair<const char*, E>> Symbols) {
    TPropInfo P = Base(Name, TPropertyKind::pkEnum);
    for (auto& [S, Value] : Symbols) P.Symbols.emplace_back(S, static_cast<int64_t>(Value));
    P.Read = [Get](TObject* O) { TPropertyValue V; V.Integer = static_cast<int64_t>((Self(O)->*Get)()); return V; };
    P.Write = [SetFn](TObject* O, const TPropertyValue& V) { (Self(O)->*SetFn)(static_cast<E>(V.Integer)); };
    return Add(std::move(P));
  }

  // Set values travel as the bit mask of their members' ordinal values.
  template <class E, std::size_t N>
  TClassRegistration& SetProp(const String& Name, TSet<E, N> (T::*Get)() const, void (T::*SetFn)(TSet<E, N>),
                          std::initializer_list<std::pair<const char*, E>> Symbols) {
    TPropInfo P = Base(Name, TPropertyKind::pkSet);
    for (auto& [S, Value] : Symbols) P.Symbols.emplace_back(S, static_cast<int64_t>(Value));
    P.Read = [Get](TObject* O) {
      TPropertyValue V; V.Integer = static_cast<int64_t>((Self(O)->*Get)().Raw()); return V;
    };
    P.Write = [SetFn](TObject* O, const TPropertyValue& V) {
      (Self(O)->*SetFn)(TSet<E, N>::FromRaw(static_cast<unsigned long long>(V.Integer)));
    };
    return Add(std::move(P));
  }

  template <class C, class G, class S>
  TClassRegistration& ReferenceProp(const String& Name, G Get, S SetFn) {
    TPropInfo P = Base(Name, TPropertyKind::pkReference);
    P.Accepts = [](TComponent* C0) { return C0 == nullptr || dynamic_cast<C*>(C0) != nullptr; };
    P.SetReference = [SetFn](TObject* O, TComponent* C0) { (Self(O)->*SetFn)(dynamic_cast<C*>(C0)); };
    P.GetReference = [Get](TObject* O) -> TComponent* { return (Self(O)->*Get)(); };
    return Add(std::move(P));
  }

  template <class... A>
  TClassRegistration& EventProp(const String& Name, TEvent<A...> T::*Member) {
    using Ev = TEvent<A...>;
    TPropInfo P = Base(Name, TPropertyKind::pkEvent);
    P.EventType = typeid(Ev);
    P.SetEvent = [Member](TObject* O, const std::any& H) { Self(O)->*Member = std::any_cast<Ev>(H); };
    P.EventIs = [Member](TObject* O, const std::any& H) {
      const Ev* E = std::any_cast<Ev>(&H);
      return E && Self(O)->*Member == *E;
    };
    P.EventAssigned = [Member](TObject* O) { return (Self(O)->*Member).Assigned(); };
    return Add(std::move(P));
  }

  // A handler of a form class that descriptions may assign to events.
  template <class... A>
  TClassRegistration& Method(const String& Name, void (T::*M)(A...)) {
    TMethodInfo Info;
    Info.Name = Name;
    Info.EventType = typeid(TEvent<A...>);
    Info.Bind = [M](TObject* Root) -> std::any { return TEvent<A...>(Self(Root), M); };
    FInfo.Methods.push_back(std::move(Info));
    return *this;
  }

  // A component field of a form class, filled with the component of that name.
  template <class C>
  TClassRegistration& Field(const String& Name, C* T::*Member) {
    TFieldInfo Info;
    Info.Name = Name;
    Info.Accepts = [](TComponent* C0) { return dynamic_cast<C*>(C0) != nullptr; };
    Info.Assign = [Member](TObject* Root, TComponent* C0) { Self(Root)->*Member = dynamic_cast<C*>(C0); };
    FInfo.Fields.push_back(std::move(Info));
    return *this;
  }

  // Identifiers an integer property also takes, and is written with when its
  // value has one (colour and cursor names). Applies to the property
  // registered last.
  TClassRegistration& Idents(const std::vector<std::pair<String, int64_t>>& Symbols) {
    FInfo.Properties.back().Symbols = Symbols;
    return *this;
  }

  // Marks the property registered last as not stored while Pred holds.
  TClassRegistration& Default(std::function<bool(T*)> Pred) {
    FInfo.Properties.back().IsDefault = [Pred](TObject* O) { return Pred(Self(O)); };
    return *this;
  }
  TClassRegistration& ReadOnly() {
    FInfo.Properties.back().ReadOnly = true;
    return *this;
  }

private:
  static T* Self(TObject* O) { return static_cast<T*>(O); }
  static TPropInfo Base(const String& Name, TPropertyKind Kind) {
    TPropInfo P;
    P.Name = Name;
    P.Kind = Kind;
    return P;
  }
  TClassRegistration& Add(TPropInfo P) {
    FInfo.Properties.push_back(std::move(P));
    return *this;
  }
  TClassInfo& FInfo;
};

// Registers T under Name as derived from Base's registered class. T is
// creatable by the form reader when it has a constructor taking the owner.
template <class T, class Base = void>
TClassRegistration<T> RegisterClass(const String& Name) {
  TClassInfo Info;
  Info.Name = Name;
  Info.Type = typeid(T);
  if constexpr (!std::is_void_v<Base>) {
    static_assert(std::is_base_of_v<Base, T>);
    Info.ParentType = typeid(Base);
  }
  Info.IsInstance = [](const TObject* O) { return dynamic_cast<const T*>(O) != nullptr; };
  if constexpr (std::is_constructible_v<T, TComponent*> && !std::is_abstract_v<T>)
    Info.Create = [](TComponent* Owner) -> TComponent* { return new T(Owner); };
  return TClassRegistration<T>(RegisterClassInfo(std::move(Info)));
}
