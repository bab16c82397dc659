#pragma once
// The data-aware framework: variant values, datasets and their fields, data
// sources and the data links through which controls follow a dataset.
//
// A dataset keeps one current row. Controls never talk to a dataset directly:
// each holds a TDataLink attached to a TDataSource, and the data source
// relays the dataset's events to its links in the order they were attached.

#include "platform/Classes.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <iosfwd>
#include <memory>
#include <type_traits>
#include <variant>
#include <vector>

// Every error of a dataset, a data source or a field lookup.
class EDatabaseError : public Exception {
public:
  using Exception::Exception;
};

// ---------------------------------------------------------------------------
// Variant: Null, a 64-bit integer, a Boolean, a double or a string.
// Conversions that cannot be made raise EVariantError.
class Variant {
public:
  enum class TType { vtNull, vtInteger, vtBoolean, vtDouble, vtString };

  Variant() noexcept = default;  // Null
  template <class I>
    requires(std::is_integral_v<I> && !std::is_same_v<I, bool>)
  Variant(I Value) noexcept : FValue(static_cast<int64_t>(Value)) {}
  Variant(bool Value) noexcept : FValue(Value) {}
  Variant(double Value) noexcept : FValue(Value) {}
  Variant(const char* Value) : FValue(String(Value ? Value : "")) {}
  Variant(String Value) noexcept : FValue(std::move(Value)) {}

  static Variant Null() noexcept { return Variant(); }

  TType Type() const noexcept { return static_cast<TType>(FValue.index()); }
  bool IsNull() const noexcept { return Type() == TType::vtNull; }
  // "Null", "Int64", "Boolean", "Double", "String".
  String TypeName() const;

  // 32-bit; a value outside 32 bits raises. Strings are parsed, doubles
  // rounded, Booleans give 1 and 0.
  int32_t AsInteger() const;
  int64_t AsLargeInt() const;
  // Numbers are true when not 0; strings "true"/"false" (any case) or a number.
  bool AsBoolean() const;
  double AsFloat() const;
  // Booleans give "True"/"False"; Null raises. From a temporary the text is
  // moved out rather than copied.
  String AsString() const&;
  String AsString() &&;

  // Arithmetic as variants do it: Null when either side is Null, numbers
  // added (strings taken as numbers), two strings concatenated.
  friend Variant operator+(const Variant& L, const Variant& R);
  // Same type and value; integers and doubles compare as numbers.
  friend bool operator==(const Variant& L, const Variant& R) noexcept;
  friend std::ostream& operator<<(std::ostream& Out, const Variant& V);

private:
  [[noreturn]] void ConversionFailed(const char* Target) const;
  std::variant<std::monostate, int64_t, bool, double, String> FValue;
};

// ---------------------------------------------------------------------------
enum TFieldType { ftUnknown, ftString, ftInteger, ftLargeint, ftBoolean, ftFloat, ftMemo };
enum TDataSetState { dsInactive, dsBrowse, dsEdit, dsInsert };
enum TLocateOption { loCaseInsensitive, loPartialKey };
using TLocateOptions = TSet<TLocateOption>;

// What a dataset tells its data sources (and they their links).
enum TDataEvent {
  deFieldChange,      // Info: the field whose value was set
  deRecordChange,     // the current row's values changed (edit started, row re-read)
  deDataSetChange,    // rows or the current row changed wholesale (open, insert, post, delete, refresh)
  deDataSetScroll,    // Info: distance moved
  deLayoutChange,     // the fields changed
  deUpdateRecord,     // controls must write their pending input into the fields
  deUpdateState,      // the state changed (open, close, edit, insert, browse)
  deCheckBrowseMode,  // the row in edit/insert mode is about to be posted or cancelled
};

class TDataSet;
class TDataSource;
class TDataLink;
class TField;

// Raises EDatabaseError with Message, prefixed "%s: " with Component's name
// when it has one.
[[noreturn]] void DatabaseError(const String& Message, const TComponent* Component = nullptr);

// ---------------------------------------------------------------------------
// One column of a dataset, owned by the dataset while it is open. Values are
// read from and written to the dataset's current row, converted by the
// field's type: SQLite keeps whatever was stored, so a column's values need
// not have its declared type.
class TField : public TComponent {
public:
  TField(TDataSet* ADataSet, const String& AFieldName, TFieldType ADataType, int AFieldNo);

  const String& GetFieldName() const noexcept { return FFieldName; }
  TFieldType GetDataType() const noexcept { return FDataType; }
  TDataSet* GetDataSet() const noexcept { return FDataSet; }
  int GetFieldNo() const noexcept { return FFieldNo; }  // 1-based
  bool GetReadOnly() const noexcept { return FReadOnly; }
  void SetReadOnly(bool Value) noexcept { FReadOnly = Value; }

  bool IsNull() const;
  // Readers: an empty value reads 0, false or ""; a value that cannot be
  // given as the type asked raises EConvertError naming the value and field.
  int32_t GetAsInteger() const;
  int64_t GetAsLargeInt() const;
  bool GetAsBoolean() const;
  double GetAsFloat() const;
  String GetAsString() const;
  // The value as the field's type; Null when empty.
  Variant GetValue() const;

  // Writers convert to the field's type (EConvertError when they cannot);
  // the dataset must be in edit or insert mode.
  void SetAsInteger(int32_t Value);
  void SetAsLargeInt(int64_t Value);
  void SetAsBoolean(bool Value);
  void SetAsFloat(double Value);
  void SetAsString(const String& Value);
  void SetValue(const Variant& Value);  // Null clears
  void Clear();

private:
  friend class TDataSet;
  Variant Raw() const;
  Variant Convert(Variant Stored) const;  // to the field's type; Null stays Null
  [[noreturn]] void NotValid(const Variant& Value, const char* What) const;
  void Store(const Variant& Value);

  TDataSet* FDataSet;
  String FFieldName;
  TFieldType FDataType;
  int FFieldNo;
  bool FReadOnly = false;
};

// ---------------------------------------------------------------------------
// A bookmark names a row for as long as the row exists. It is a plain value:
// copy it freely; FreeBookmark is there for the symmetry of the calls. An
// empty bookmark (taken on a new, unposted row or on no row) leads nowhere.
class TBookmark {
public:
  TBookmark() noexcept = default;
  bool Assigned() const noexcept { return FAssigned; }
  friend bool operator==(const TBookmark& L, const TBookmark& R) noexcept {
    return L.FAssigned == R.FAssigned && (!L.FAssigned || L.FId == R.FId);
  }

private:
  friend class TDataSet;
  int64_t FId = 0;
  int FHint = -1;  // where the row was when the bookmark was taken
  bool FAssigned = false;
};

using TDataSetNotifyEvent = TEvent<TDataSet*>;

class TDataSet : public TComponent {
public:
  using TBookmark = ::TBookmark;

  explicit TDataSet(TComponent* AOwner);
  ~TDataSet() override;

  void Open();
  // Posts or cancels a row in edit/insert mode first (CheckBrowseMode).
  void Close();
  bool GetActive() const noexcept { return FActive; }
  void SetActive(bool Value);
  TDataSetState GetState() const noexcept { return FState; }

  // Moves run CheckBrowseMode first: a row in edit or insert mode is posted
  // when modified and cancelled otherwise.
  void First();
  void Next();
  void Prior();
  void Last();
  int MoveBy(int Distance);  // returns the distance moved
  bool Eof() const noexcept { return FEof; }
  bool Bof() const noexcept { return FBof; }
  bool IsEmpty() const;
  int GetRecordCount() const;  // rows stored; a new, unposted row is not counted
  int GetRecNo() const;        // 1-based; -1 on a new row or when there is none
  // Exact match on one column by its field's comparison rules (the options
  // loosen string comparison); the first matching row in dataset order
  // becomes current. On failure the current row stays.
  //
  // On an integer column the key is looked up in a hash index of the column
  // rather than compared with every row: the index is made by the first such
  // Locate and kept up to date by Post and Delete (Refresh and Close drop
  // it). PrepareLocate makes it at once, so that the first search does not
  // pay for it; on other columns it does nothing.
  bool Locate(const String& KeyFields, const Variant& KeyValues, TLocateOptions Options);
  void PrepareLocate(const String& KeyFields);
  // The largest value of Field (one of this dataset's) over the stored rows,
  // a new unposted row not among them, compared as the field's type:
  // numbers as numbers, false before true, text by its bytes. Null when no
  // row has a value. A value that cannot be read as the field's type raises
  // as reading it would, the first such row in dataset order.
  //
  // For an integer field the largest value is kept at hand after the first
  // call, kept up to date by Post and Delete (Refresh and Close drop it), so
  // that later calls read no rows. PrepareMaxValue gets it at once.
  Variant MaxValue(TField* Field) const;
  void PrepareMaxValue(TField* Field);

  void Edit();    // on an empty dataset: Insert
  void Insert();  // a new empty row before the current one
  void Append();  // a new empty row at the end
  // Writes the row through at once. On failure the dataset stays in
  // edit/insert mode with the values pending and the error propagates.
  void Post();
  void Cancel();  // a new row is dropped
  // Removes the current row; the next becomes current (the previous one when
  // the last was removed). On a new row it cancels.
  void Delete();
  // Re-reads the rows, staying on the current row when it still exists.
  void Refresh();
  void CheckBrowseMode();
  // Lets the data links write their pending input into the fields.
  void UpdateRecord();
  bool GetModified() const noexcept { return FModified; }
  virtual bool CanModify() const;

  TBookmark GetBookmark() const;
  void GotoBookmark(const TBookmark& Bookmark);  // an empty bookmark does nothing
  void FreeBookmark(TBookmark& Bookmark) noexcept { Bookmark = TBookmark(); }
  bool BookmarkValid(const TBookmark& Bookmark) const;

  // Nested: the links hear nothing of moves and changes until the last
  // EnableControls, which then tells them the current state once.
  void DisableControls() noexcept;
  void EnableControls();
  bool ControlsDisabled() const noexcept { return FDisableCount > 0; }

  int FieldCount() const noexcept { return static_cast<int>(FFields.size()); }
  TField* Fields(int Index) const { return FFields.at(static_cast<std::size_t>(Index)); }
  // Names match without regard to letter case. FieldByName raises
  // "Field '%s' not found" (prefixed with the dataset's name when it has one).
  TField* FieldByName(const String& Name) const;
  TField* FindField(const String& Name) const;

  TDataSetNotifyEvent BeforeOpen, AfterOpen, BeforeClose, AfterClose;
  TDataSetNotifyEvent BeforePost, AfterPost, BeforeDelete, AfterDelete;
  TDataSetNotifyEvent BeforeEdit, AfterEdit, BeforeInsert, AfterInsert;
  TDataSetNotifyEvent BeforeCancel, AfterCancel, AfterScroll;

  void Loaded() override;

protected:
  // The storage behind the dataset. Records are addressed by position
  // (0-based, in dataset order) and carry a stable id for bookmarks.
  //
  // InternalOpen creates the fields (CreateField, in column order) and reads
  // the rows; on an error it leaves nothing open.
  virtual void InternalOpen() = 0;
  virtual void InternalClose() noexcept = 0;
  virtual int InternalRecordCount() const = 0;
  // The value as stored, unconverted.
  virtual Variant InternalGetValue(int Record, int FieldIndex) const = 0;
  virtual int64_t InternalRecordId(int Record) const = 0;
  // Position of the record with that id, or -1. Hint is where it was.
  virtual int InternalFindRecord(int64_t Id, int Hint) const;
  // Writes the row: an update of Record, or with Inserting a new row placed
  // at position Record. Changed marks the values to write. Raises on failure,
  // with the storage unchanged.
  virtual void InternalPost(int Record, bool Inserting, const std::vector<Variant>& Values,
                            const std::vector<bool>& Changed) = 0;
  virtual void InternalDelete(int Record) = 0;
  virtual void InternalRefresh() = 0;

  TField* CreateField(const String& Name, TFieldType Type);
  // What CheckCanModify says when CanModify() is false.
  virtual String CannotModifyMessage() const;
  // For the destructor of a concrete dataset, while its storage still
  // exists: posts (or drops) a pending row and closes, swallowing errors.
  void CloseOnDestroy() noexcept;
  // Sends Event to the data sources, minding DisableControls.
  void DataEvent(TDataEvent Event, intptr_t Info = 0);
  void CheckActive() const;

private:
  friend class TField;
  friend class TDataSource;
  class TKeyIndex;
  class TColumnMax;
  enum class TKeyKind { None, Key, Other };

  Variant CurrentValue(int FieldIndex) const;
  // The first record for which Match holds, or -1. Match is handed each
  // stored value to keep.
  int InternalLocate(int FieldIndex, const std::function<bool(Variant)>& Match) const;
  // The stored value of Record in Field read as an integer key the way
  // Locate compares it: Key, None when empty, Other when no integer.
  TKeyKind IndexKey(int Record, const TField* Field, int64_t& Key) const;
  TKeyIndex* KeyIndex(const TField* Field);  // made on first use
  TColumnMax& ColumnMax(const TField* Field) const;  // made on first use
  void ForgetRow(int Record);
  void LearnRow(int Record);
  void DropColumnAids() noexcept;
  void SetFieldValue(TField* Field, const Variant& Value);
  void SetState(TDataSetState Value);
  void DestroyFields() noexcept;
  void DoClose(bool Notify);
  void BeginInsertAppend(bool Append);
  void CheckCanModify() const;
  void ClearBuffer() noexcept;
  void ScrollTo(int Record, int Distance);
  void NotifyDataSources(TDataEvent Event, intptr_t Info);
  void AddDataSource(TDataSource* Source);
  void RemoveDataSource(TDataSource* Source) noexcept;

  bool FActive = false;
  bool FStreamedActive = false;
  TDataSetState FState = dsInactive;
  std::vector<TField*> FFields;  // owned as components
  std::vector<TDataSource*> FDataSources;
  int FRecNo = -1;  // current record; while inserting, where the new row stands
  bool FBof = true;
  bool FEof = true;
  bool FModified = false;
  std::vector<Variant> FBuffer;  // pending values in edit/insert mode
  std::vector<bool> FChanged;
  int FInsertFrom = -1;  // the current record before Insert/Append, for Cancel
  int FDisableCount = 0;
  TDataSetState FDisableState = dsInactive;
  bool FEnableEventPending = false;
  // By field index, made on demand.
  std::vector<std::unique_ptr<TKeyIndex>> FKeyIndexes;
  mutable std::vector<std::unique_ptr<TColumnMax>> FColumnMaxes;  // a cache: MaxValue is const
};

// Disables the dataset's controls for the guard's lifetime. A null dataset
// is allowed and does nothing.
class TDisableControlsGuard {
public:
  explicit TDisableControlsGuard(TDataSet* DataSet) noexcept
      : FDataSet(DataSet), FUncaught(std::uncaught_exceptions()) {
    if (FDataSet) FDataSet->DisableControls();
  }
  // Re-enabling tells the controls of the current state; an error from them
  // propagates unless an exception is already on its way.
  ~TDisableControlsGuard() noexcept(false);
  TDisableControlsGuard(const TDisableControlsGuard&) = delete;
  TDisableControlsGuard& operator=(const TDisableControlsGuard&) = delete;

private:
  TDataSet* FDataSet;
  int FUncaught;
};

// Takes a bookmark of the current row and goes back to it (then frees it)
// when the guard goes, also on errors.
class TBookmarkGuard {
public:
  explicit TBookmarkGuard(TDataSet* DataSet);
  // Going back may post a pending row and so fail: the error propagates
  // unless an exception is already on its way.
  ~TBookmarkGuard() noexcept(false);
  TBookmarkGuard(const TBookmarkGuard&) = delete;
  TBookmarkGuard& operator=(const TBookmarkGuard&) = delete;
  const TBookmark& Bookmark() const noexcept { return FBookmark; }

private:
  TDataSet* FDataSet;
  TBookmark FBookmark;
  int FUncaught;
};

// ---------------------------------------------------------------------------
using TDataChangeEvent = TEvent<TObject* /*Sender*/, TField* /*Field*/>;

// Connects a dataset to the data links of controls.
class TDataSource : public TComponent {
public:
  explicit TDataSource(TComponent* AOwner);
  ~TDataSource() override;

  TDataSet* GetDataSet() const noexcept { return FDataSet; }
  void SetDataSet(TDataSet* Value);
  bool GetEnabled() const noexcept { return FEnabled; }
  void SetEnabled(bool Value);
  bool GetAutoEdit() const noexcept { return FAutoEdit; }
  void SetAutoEdit(bool Value) noexcept { FAutoEdit = Value; }
  // The dataset's state; dsInactive without a dataset or while disabled.
  TDataSetState GetState() const noexcept;
  // Puts the dataset into edit mode when AutoEdit and browsing.
  void Edit();

  TDataChangeEvent OnDataChange;
  TNotifyEvent OnStateChange;
  TNotifyEvent OnUpdateData;

protected:
  void Notification(TComponent* AComponent, TOperation Operation) override;

private:
  friend class TDataSet;
  friend class TDataLink;
  void DataEvent(TDataEvent Event, intptr_t Info);
  void AddDataLink(TDataLink* Link);
  void RemoveDataLink(TDataLink* Link);
  void UpdateLinkStates();

  TDataSet* FDataSet = nullptr;
  bool FEnabled = true;
  bool FAutoEdit = true;
  std::vector<TDataLink*> FDataLinks;  // in the order they were attached
};

// ---------------------------------------------------------------------------
// The link of one control to a data source. Subclasses override the
// protected notifications.
class TDataLink : public TObject {
public:
  TDataLink();
  ~TDataLink() override;

  TDataSource* GetDataSource() const noexcept { return FDataSource; }
  // Detaching from an active source, or attaching to one whose dataset is
  // open, flips the active state (and so calls ActiveChanged); otherwise
  // nothing is called.
  void SetDataSource(TDataSource* ADataSource);
  // Active while it has an enabled data source whose dataset is open.
  bool GetActive() const noexcept { return FActive; }
  TDataSet* GetDataSet() const noexcept;
  // Active and the dataset in edit or insert mode.
  bool GetEditing() const noexcept { return FEditing; }
  bool GetReadOnly() const noexcept { return FReadOnly; }
  void SetReadOnly(bool Value);
  // Puts the dataset into edit mode (unless read-only); returns GetEditing().
  bool Edit();
  // Runs UpdateData; RecordChanged is not called back meanwhile.
  void UpdateRecord();

protected:
  // Called each time the active state flips, and only then; GetActive()
  // already reports the new state.
  virtual void ActiveChanged() {}
  virtual void DataSetChanged() { RecordChanged(nullptr); }
  virtual void DataSetScrolled(int /*Distance*/) { DataSetChanged(); }
  virtual void EditingChanged() {}
  virtual void LayoutChanged() { DataSetChanged(); }
  virtual void RecordChanged(TField* /*Field*/) {}
  virtual void UpdateData() {}
  virtual void CheckBrowseMode() {}

private:
  friend class TDataSource;
  void DataEvent(TDataEvent Event, intptr_t Info);
  void UpdateState();

  TDataSource* FDataSource = nullptr;
  bool FActive = false;
  bool FEditing = false;
  bool FReadOnly = false;
  bool FUpdating = false;
};

// The field of DataSet named FieldName; raises EDatabaseError "Field '%s' not
// found", prefixed "%s: " with Control's name when it has one.
TField* GetFieldProperty(TDataSet* DataSet, TComponent* Control, const String& FieldName);
