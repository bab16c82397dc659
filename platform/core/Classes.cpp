/*
 * Keeps a tree of components that own one another, and a process-wide registry describing their
 * classes. A component joins its owner's list on construction; insertions and removals are
 * broadcast down that owner's tree, and destruction first severs the mutual free-notification
 * links, then deletes the owned components, then leaves the owner. The registry maps names and
 * runtime types to class descriptions, whose lookups climb from a class to its ancestors. The two
 * halves meet when a component is removed: the owner's class description is used to clear the
 * field named after it.
 */
#include "platform/Classes.h"

#include <algorithm>
#include <cctype>
#include <cxxabi.h>
#include <map>
#include <unordered_map>

namespace {

// Registrations run from static initialisers in many units, in no fixed
// order, so the registry is built on first use. Entries never move: the
// registration builders keep references to them while they add properties.
struct TRegistry {
  // Owns the descriptions. Growing the vector moves only the unique_ptrs, so the raw pointers in
  // the other maps stay valid.
  std::vector<std::unique_ptr<TClassInfo>> Classes;
  std::map<String, TClassInfo*> ByName;  // lower-case name
  std::unordered_map<std::type_index, TClassInfo*> ByType;
  // Answers FindClassOf worked out for unregistered types, null included. Any registration can
  // change them, so RegisterClassInfo empties this map.
  std::unordered_map<std::type_index, const TClassInfo*> MostDerivedCache;
  std::map<String, int64_t> IntegerIdents;  // lower-case identifier
};

TRegistry& Registry() {
  static TRegistry R;
  return R;
}

// Falls back to the raw type name when demangling fails. The buffer comes from malloc, hence free,
// which also accepts the null left by a failure.
String Demangle(const char* Name) {
  int Status = 0;
  char* Out = abi::__cxa_demangle(Name, nullptr, nullptr, &Status);
  String Result = (Status == 0 && Out) ? String(Out) : String(Name);
  std::free(Out);
  return Result;
}

bool IsIdentifier(const String& S) {
  if (S.empty()) return false;
  // The cast matters because UTF-8 bytes above 127 can be negative as char, which isalpha and
  // isalnum do not accept. "_2nd" passes, "2nd" fails on its first character.
  if (!(std::isalpha(static_cast<unsigned char>(S[0])) || S[0] == '_')) return false;
  return std::all_of(S.begin(), S.end(),
                     [](char C) { return std::isalnum(static_cast<unsigned char>(C)) || C == '_'; });
}

}  // namespace

// ---------------------------------------------------------------------------
String TObject::ClassName() const {
  // Looks for the exact runtime type only. An unregistered descendant therefore reports its own
  // C++ name, not that of its registered ancestor as FindClassOf would give.
  if (const TClassInfo* Info = FindClassByType(typeid(*this))) return Info->Name;
  return Demangle(typeid(*this).name());
}

// ---------------------------------------------------------------------------
TComponent::TComponent(TComponent* AOwner) {
  // The owner broadcasts opInsert from here, while only the TComponent part of the new object
  // exists; handlers cannot rely on its derived type yet.
  if (AOwner) AOwner->InsertComponent(this);
}

TComponent::~TComponent() {
  // Links are cut before the children go, and the owner is told last. When DestroyComponents
  // started the deletion, FOwner is already null and the links are gone, so nothing is announced
  // twice.
  NotifyDestruction();
  DestroyComponents();
  if (FOwner) FOwner->RemoveComponent(this);
}

// Marks the component and everything it owns as going, then tells the
// components that asked for free notification. Runs from DestroyComponents
// while the component is still whole, so that the notified ones may still
// look at it; the destructor repeats it for components deleted directly.
void TComponent::NotifyDestruction() {
  FComponentState.Include(csDestroying);
  // Marks direct children only; deeper levels are marked when each child's own NotifyDestruction
  // runs.
  for (TComponent* C : FComponents) C->FComponentState.Include(csDestroying);
  // Links are held on both sides, so each is removed from both lists before the handler runs. A
  // handler may then change the list freely, and a second call finds it empty.
  while (!FFreeNotifies.empty()) {
    TComponent* Other = FFreeNotifies.back();
    FFreeNotifies.pop_back();
    auto& Theirs = Other->FFreeNotifies;
    Theirs.erase(std::remove(Theirs.begin(), Theirs.end(), this), Theirs.end());
    Other->Notification(this, opRemove);
  }
}

void TComponent::Destroying() {
  if (FComponentState.Contains(csDestroying)) return;
  FComponentState.Include(csDestroying);
  for (TComponent* C : FComponents) C->Destroying();
}

void TComponent::DestroyComponents() {
  // Takes the newest child first and rereads the list each round, since deleting one component may
  // remove others.
  while (!FComponents.empty()) {
    TComponent* C = FComponents.back();
    C->NotifyDestruction();
    // Clears the child's FOwner, so its destructor does not call back into this list.
    RemoveComponent(C);
    delete C;
  }
}

// An empty name is allowed and is never a duplicate. Both checks precede the assignment, so a
// throw keeps the old name.
void TComponent::SetName(const String& NewName) {
  if (NewName == FName) return;
  if (!NewName.empty() && !IsIdentifier(NewName))
    throw EComponentError(Format("\"%s\" is not a valid component name", {NewName}));
  if (FOwner && !NewName.empty()) {
    TComponent* Existing = FOwner->FindComponent(NewName);
    // Names compare without case, so changing "Edit1" to "EDIT1" finds the component itself and
    // must be let through.
    if (Existing && Existing != this)
      throw EComponentError(Format("A component named %s already exists", {NewName}));
  }
  FName = NewName;
}

void TComponent::SetDesigning(bool Value, bool SetChildren) {
  if (Value) FComponentState.Include(csDesigning);
  else FComponentState.Exclude(csDesigning);
  if (SetChildren)
    for (TComponent* C : FComponents) C->SetDesigning(Value, true);
}

TComponent* TComponent::FindComponent(const String& AName) const {
  if (AName.empty()) return nullptr;
  for (TComponent* C : FComponents)
    if (SameText(C->FName, AName)) return C;
  return nullptr;
}

// Registers the link in both directions: whichever of the two is destroyed first notifies the
// other and removes itself from its list, leaving no dangling pointer.
void TComponent::FreeNotification(TComponent* AComponent) {
  if (!AComponent || AComponent == this) return;
  if (std::find(FFreeNotifies.begin(), FFreeNotifies.end(), AComponent) == FFreeNotifies.end())
    FFreeNotifies.push_back(AComponent);
  auto& Theirs = AComponent->FFreeNotifies;
  if (std::find(Theirs.begin(), Theirs.end(), this) == Theirs.end()) Theirs.push_back(this);
}

void TComponent::RemoveFreeNotification(TComponent* AComponent) {
  if (!AComponent) return;
  FFreeNotifies.erase(std::remove(FFreeNotifies.begin(), FFreeNotifies.end(), AComponent), FFreeNotifies.end());
  auto& Theirs = AComponent->FFreeNotifies;
  Theirs.erase(std::remove(Theirs.begin(), Theirs.end(), this), Theirs.end());
}

void TComponent::Loaded() { FComponentState.Exclude(csLoading); }

void TComponent::BeginLoading() { FComponentState.Include(csLoading); }

// The owner passes every insertion and removal on to all it owns, so that a
// component holding a plain reference to a sibling (a navigator, a data
// source) hears of the sibling's end without asking for free notification.
void TComponent::Notification(TComponent* AComponent, TOperation Operation) {
  // Also happens when a component merely changes owner, since that removal is broadcast as
  // opRemove too.
  if (Operation == opRemove && AComponent) RemoveFreeNotification(AComponent);
  // A handler may free components; walk a copy and skip the ones gone since.
  const std::vector<TComponent*> Owned = FComponents;
  for (auto It = Owned.rbegin(); It != Owned.rend(); ++It) {
    TComponent* C = *It;
    if (C == AComponent) continue;
    // Compares pointers only, so a component freed by an earlier handler is never dereferenced.
    if (std::find(FComponents.begin(), FComponents.end(), C) == FComponents.end()) continue;
    C->Notification(AComponent, Operation);
  }
}

void TComponent::InsertComponent(TComponent* AComponent) {
  if (!AComponent) return;
  // The name clash is tested before the old owner lets go, so a refused insertion leaves ownership
  // as it was.
  if (!AComponent->FName.empty()) {
    TComponent* Existing = FindComponent(AComponent->FName);
    if (Existing && Existing != AComponent)
      throw EComponentError(Format("A component named %s already exists", {AComponent->FName}));
  }
  // Inserting a component its owner already holds moves it to the end of the list, with both
  // opRemove and opInsert sent.
  if (AComponent->FOwner) AComponent->FOwner->RemoveComponent(AComponent);
  FComponents.push_back(AComponent);
  AComponent->FOwner = this;
  if (FComponentState.Contains(csDesigning)) AComponent->SetDesigning(true);
  Notification(AComponent, opInsert);
}

void TComponent::RemoveComponent(TComponent* AComponent) {
  if (!AComponent || AComponent->FOwner != this) return;
  // Unlinked before the broadcast below, so the owner's walk no longer reaches the departing
  // component.
  FComponents.erase(std::remove(FComponents.begin(), FComponents.end(), AComponent), FComponents.end());
  AComponent->FOwner = nullptr;
  // A form's published field of that name would dangle. Matched by name only:
  // a component deleted directly is half destroyed here, past any type test.
  // The fields are left alone while the form itself is going.
  if (!FComponentState.Contains(csDestroying) && !AComponent->FName.empty())
    if (const TClassInfo* Info = FindClassOf(this))
      if (const TFieldInfo* Field = Info->FindField(AComponent->FName)) Field->Assign(this, nullptr);
  Notification(AComponent, opRemove);
}

// ---------------------------------------------------------------------------
const TClassInfo* TClassInfo::Parent() const {
  // void marks a class without a parent. The parent is looked up by type on each call, so a
  // descendant may be registered before its ancestor; until then the chain ends here.
  if (ParentType == typeid(void)) return nullptr;
  return FindClassByType(ParentType);
}

// Ancestors' properties come first, and a redeclared one takes over its inherited place. With
// Name, Tag inherited and Tag, Width declared here, the result is Name, this class's Tag, Width.
// The pointers refer into the Properties lists and last only while those are unchanged.
std::vector<const TPropInfo*> TClassInfo::AllProperties() const {
  std::vector<const TPropInfo*> Result;
  if (const TClassInfo* P = Parent()) Result = P->AllProperties();
  for (const TPropInfo& Own : Properties) {
    auto It = std::find_if(Result.begin(), Result.end(),
                           [&](const TPropInfo* Inherited) { return SameText(Inherited->Name, Own.Name); });
    if (It != Result.end()) *It = &Own;
    else Result.push_back(&Own);
  }
  return Result;
}

// Searches from this class upwards, so a redeclaration hides the inherited property. FindMethod
// and FindField follow the same order.
const TPropInfo* TClassInfo::FindProperty(const String& PropName) const {
  for (const TClassInfo* C = this; C; C = C->Parent())
    for (const TPropInfo& P : C->Properties)
      if (SameText(P.Name, PropName)) return &P;
  return nullptr;
}

const TMethodInfo* TClassInfo::FindMethod(const String& MethodName) const {
  for (const TClassInfo* C = this; C; C = C->Parent())
    for (const TMethodInfo& M : C->Methods)
      if (SameText(M.Name, MethodName)) return &M;
  return nullptr;
}

const TFieldInfo* TClassInfo::FindField(const String& FieldName) const {
  for (const TClassInfo* C = this; C; C = C->Parent())
    for (const TFieldInfo& F : C->Fields)
      if (SameText(F.Name, FieldName)) return &F;
  return nullptr;
}

// A class counts as inheriting from itself.
bool TClassInfo::InheritsFrom(const String& AncestorName) const {
  for (const TClassInfo* C = this; C; C = C->Parent())
    if (SameText(C->Name, AncestorName)) return true;
  return false;
}

const TClassInfo* FindClass(const String& Name) {
  auto& R = Registry();
  auto It = R.ByName.find(LowerCase(Name));
  return It == R.ByName.end() ? nullptr : It->second;
}

const TClassInfo& GetClass(const String& Name) {
  if (const TClassInfo* Info = FindClass(Name)) return *Info;
  throw EClassNotFound(Format("Class %s not found", {Name}));
}

const TClassInfo* FindClassByType(std::type_index Type) {
  auto& R = Registry();
  auto It = R.ByType.find(Type);
  return It == R.ByType.end() ? nullptr : It->second;
}

const TClassInfo* FindClassOf(const TObject* Object) {
  if (!Object) return nullptr;
  auto& R = Registry();
  const std::type_index Type = typeid(*Object);
  if (auto It = R.ByType.find(Type); It != R.ByType.end()) return It->second;
  if (auto It = R.MostDerivedCache.find(Type); It != R.MostDerivedCache.end()) return It->second;
  // An unregistered class: the registered ancestor deepest in the chain.
  const TClassInfo* Best = nullptr;
  for (const auto& Info : R.Classes) {
    if (!Info->IsInstance || !Info->IsInstance(Object)) continue;
    // A candidate replaces the best so far only if it descends from it, so registration order does
    // not matter along one chain: with TComponent found first, a matching descendant wins, and
    // TComponent cannot win back.
    if (!Best || Info->InheritsFrom(Best->Name)) Best = Info.get();
  }
  R.MostDerivedCache[Type] = Best;
  return Best;
}

// Registering a type again overwrites its entry in place, which keeps earlier pointers to the
// description valid.
TClassInfo& RegisterClassInfo(TClassInfo Info) {
  auto& R = Registry();
  R.MostDerivedCache.clear();
  TClassInfo* Slot = nullptr;
  if (auto It = R.ByType.find(Info.Type); It != R.ByType.end()) {
    Slot = It->second;
    // The new description may carry another name, so the old key is dropped before the overwrite
    // loses it.
    R.ByName.erase(LowerCase(Slot->Name));
    *Slot = std::move(Info);
  } else {
    R.Classes.push_back(std::make_unique<TClassInfo>(std::move(Info)));
    Slot = R.Classes.back().get();
  }
  R.ByType[Slot->Type] = Slot;
  // If two types share a name, the later registration is the one found by name.
  R.ByName[LowerCase(Slot->Name)] = Slot;
  return *Slot;
}

// Identifiers are stored in lower case, and a repeated one takes the latest value.
void RegisterIntegerIdents(const std::vector<std::pair<String, int64_t>>& Idents) {
  auto& R = Registry();
  for (const auto& [Name, Value] : Idents) R.IntegerIdents[LowerCase(Name)] = Value;
}

bool IdentToInteger(const String& Ident, int64_t& Value) {
  auto& R = Registry();
  auto It = R.IntegerIdents.find(LowerCase(Ident));
  // Value is left untouched when the identifier is unknown.
  if (It == R.IntegerIdents.end()) return false;
  Value = It->second;
  return true;
}

// ---------------------------------------------------------------------------
static const bool ComponentRegistered = [] {
  // Runs during static initialisation for its side effect; the bool exists only to trigger it.
  RegisterClass<TComponent>("TComponent");
  return true;
}();
