#pragma once
// The data-aware framework: variant values, datasets and their fields, data
// sources and the data links through which controls follow a dataset.
//
// A dataset keeps one current row. Controls never talk to a dataset directly:
// each holds a TDataLink attached to a TDataSource, and the data source
// relays the dataset's events to its links in the order they were attached.

#include "platform/Classes.h"
#include "platform/SharedText.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

// Every error of a dataset, a data source or a field lookup.
class EDatabaseError : public Exception {
public:
  using Exception::Exception;
};

// A write that found its row no longer as the dataset had read it: someone
// else changed it, or deleted it, since. Nothing was written; the dataset
// reads the row again at the next moment no handler is at work
// (RefreshChanges), and its data links hear what became of it.
class ERowConflict : public EDatabaseError {
public:
  enum TCause {
    rcChanged,  // the row is there, with other values in the columns checked
    rcDeleted,  // no row has the key any more
    rcUnknown,  // the table names no key: changed or deleted, nobody can tell
  };
  ERowConflict(TCause Cause, const String& Message) : EDatabaseError(Message), FCause(Cause) {}
  TCause Cause() const noexcept { return FCause; }

private:
  TCause FCause;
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
// What a write of the dataset's storage does to a row.
enum TUpdateKind { ukModify, ukInsert, ukDelete };

// How a field takes part in writing a row back, the way the storage finds
// the row again (the class library's provider flags):
//   pfInUpdate  the field's changes are written (without it the field is
//               read-only);
//   pfInWhere   a delete writes only while the row still holds the value
//               this field was read with;
//   pfInKey     the field says which row it is: every update and delete
//               finds its row by the key's old value (and by the row id
//               remembered only where that row still has the key), and
//               rows read afresh are matched to those held by the key.
// An update also writes only while the columns it changes still hold what
// was read. A table that names no key (no field with pfInKey, no declared
// primary key) finds its row by every column the dataset holds.
enum TProviderFlag { pfInUpdate, pfInWhere, pfInKey };
using TProviderFlags = TSet<TProviderFlag>;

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
  deRowsChanged,      // Info: the TRowChanges others made, read afresh from the storage
};

class TDataSet;
class TDataSource;
class TDataLink;
class TField;
class TRowImage;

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
  // {pfInUpdate} unless set; the storage adds pfInKey to the columns of a
  // declared primary key when it opens.
  TProviderFlags GetProviderFlags() const noexcept { return FProviderFlags; }
  void SetProviderFlags(TProviderFlags Value) noexcept { FProviderFlags = Value; }

  bool IsNull() const;
  // The current row's text as the storage holds it, when it reads as this
  // field's text unchanged (a text field, a text value, the row not being
  // edited): a view that lasts until the dataset changes or closes, so that
  // a reader of every row (the tree's build) need not copy it. With the
  // block of shared text it lies in, when it does: a reader may keep the
  // block instead of a copy, and the text there stays as it is whatever
  // the dataset does later. False for anything else, which GetAsString
  // converts.
  bool GetHeldText(TSharedText& Text) const;
  // Readers: an empty value reads 0, false or ""; a value that cannot be
  // given as the type asked raises EConvertError naming the value and field.
  int32_t GetAsInteger() const;
  int64_t GetAsLargeInt() const;
  bool GetAsBoolean() const;
  double GetAsFloat() const;
  String GetAsString() const;
  // The value as the field's type; Null when empty.
  Variant GetValue() const;
  // While the row is being edited, the value it had when the edit began
  // (what a write checks the stored row against); otherwise GetValue().
  Variant GetOldValue() const;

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
  friend class TRowImage;
  Variant Raw() const;
  // The current row's stored integer, when the row is not being edited and
  // this field reads integers or Booleans: what the readers' rules would
  // make of it without a Variant on the way.
  bool HeldInteger(int64_t& Value) const;
  Variant Convert(Variant Stored) const;  // to the field's type; Null stays Null
  [[noreturn]] void NotValid(const Variant& Value, const char* What) const;
  void Store(const Variant& Value);
  // The readers' rules, on a value the field would read.
  int32_t AsInteger(const Variant& Stored) const;
  int64_t AsLargeInt(const Variant& Stored) const;
  bool AsBoolean(const Variant& Stored) const;
  String AsString(Variant Stored) const;

  TDataSet* FDataSet;
  String FFieldName;
  TFieldType FDataType;
  int FFieldNo;
  bool FReadOnly = false;
  TProviderFlags FProviderFlags{pfInUpdate};
};

// ---------------------------------------------------------------------------
// One row's values apart from the current row: read through the dataset's
// fields by the same rules, and raising the same conversion errors. Columns
// the dataset does not hold for every row (large text read for the current
// row alone) read as empty.
class TRowImage {
public:
  bool Empty() const noexcept { return FValues.empty(); }
  bool IsNull(const TField* Field) const;
  Variant GetValue(const TField* Field) const;
  int32_t GetAsInteger(const TField* Field) const;
  int64_t GetAsLargeInt(const TField* Field) const;
  bool GetAsBoolean(const TField* Field) const;
  String GetAsString(const TField* Field) const;

private:
  friend class TDataSet;
  const Variant& Stored(const TField* Field) const;
  std::vector<Variant> FValues;  // as stored, by field index
};

// What others did to one row, as the dataset found when it read its storage
// afresh: a row added (New alone), removed (Old alone), or changed (both;
// the row is the same by its key, other values in some column).
enum TRowChangeKind { rcAdded, rcChanged, rcRemoved };
struct TRowChange {
  TRowChangeKind Kind = rcChanged;
  TRowImage Old;
  TRowImage New;
};
// In the order of the rows in the storage, removed rows after the others.
using TRowChanges = std::vector<TRowChange>;

// What a check that runs inside a write (TDataSet::Post with a check, and
// every delete: TDataLink::CheckDelete) may do: read the table as the
// storage holds it now, which may be newer than what the dataset has read,
// and set values of the row about to be written. To refuse the write it
// raises; nothing is written then.
class TWriteContext {
public:
  virtual TUpdateKind Kind() const noexcept = 0;
  // Field's value in the row as the dataset read it: an update's as its
  // edit began, a delete's as held.
  virtual Variant OldValue(TField* Field) const = 0;
  // Whether the rows the dataset holds are the table as stored: no one has
  // written it since they were read.
  virtual bool HeldIsStored() const noexcept = 0;
  // The largest value of Field's column in the stored table, compared as
  // numbers; Null when no row has one.
  virtual Variant StoredMax(TField* Field) = 0;
  // The largest of several columns' (each as above), in one look at the
  // storage.
  virtual Variant StoredMax(const std::vector<TField*>& Fields) = 0;
  // Whether a stored row holds Value in Field's column.
  virtual bool StoredExists(TField* Field, const Variant& Value) = 0;
  // Walks up a chain of rows that name each other: from the value From, to
  // the first stored row whose Key column holds it, on to the first whose
  // Key holds that row's Link value, and so on. True when the walk meets
  // To (From itself counts); it ends at a value that no row holds, or where
  // it comes back to a value it met.
  virtual bool StoredChainReaches(TField* Key, TField* Link, const Variant& From, const Variant& To) = 0;
  // The value Field is written with (inserts and updates).
  virtual void SetValue(TField* Field, const Variant& Value) = 0;

protected:
  ~TWriteContext() = default;
};
using TWriteCheck = std::function<void(TWriteContext&)>;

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
  // edit/insert mode with the values pending and the error propagates. A
  // row someone else changed or deleted since it was read raises
  // ERowConflict and writes nothing (see TProviderFlag); when the row is
  // still there, the values pending are then checked against the row as it
  // is now, so that posting them again writes them over the other's.
  void Post();
  // The same, running Check inside the write, after the storage is locked
  // for it and before the row is written: what Check reads of the stored
  // table stays so until the write is done.
  void Post(const TWriteCheck& Check);
  void Cancel();  // a new row is dropped
  // Removes the current row; the next becomes current (the previous one when
  // the last was removed). On a new row it cancels.
  void Delete();
  // Re-reads the rows, staying on the current row when it still exists;
  // the data links hear what changed (RowsChanged), then of the whole.
  void Refresh();

  // Others may write the storage too: another program on the same file,
  // another dataset on the same table. While the dataset is open it looks
  // for what they wrote about once a second (RefreshInterval, in ms; 0
  // turns that off), when the application becomes active, and in each of
  // its own writes, and takes it in at the next moment no handler is at
  // work (Application->Busy() false, controls enabled).
  //
  // RefreshChanges does it now: when the storage says it changed, the rows
  // are read afresh, matched to those held by their key, and the data
  // links hear in one batch (RowsChanged) of every row added, changed and
  // removed, with its old and new values. The current row stays the same
  // row wherever it moved; a row being edited keeps what was typed, and an
  // edit whose row was deleted ends (ERowConflict, after the links heard).
  // Returns whether anything was read. Raises what reading raises; the
  // look on its own is silent and tries again later.
  bool RefreshChanges();
  int GetRefreshInterval() const noexcept { return FRefreshInterval; }
  void SetRefreshInterval(int Ms);
  // Off, the dataset never looks on its own (no timer, no activation, no
  // look after a write): only RefreshChanges and Refresh read what others
  // wrote. On unless set.
  bool GetAutoRefresh() const noexcept { return FAutoRefresh; }
  void SetAutoRefresh(bool Value) noexcept { FAutoRefresh = Value; }

  // The first row in dataset order whose KeyField holds Key, compared as
  // Locate compares, without moving to it or leaving edit mode: its values
  // go into Row. False when there is none.
  bool FindRow(TField* KeyField, const Variant& Key, TRowImage& Row);
  // The RecNo-th row (1-based, dataset order) the same way; false past the
  // rows stored.
  bool GetRow(int RecNo, TRowImage& Row) const;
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
  // The columns the data links read in every row, not only in the current
  // one (TDataLink::ColumnsOfEveryRow); false when no link reads many rows.
  // A storage may fetch the other columns for the row that asks, rather
  // than hold them for every row.
  bool ColumnsOfEveryRow(std::vector<String>& Names) const;
  virtual int InternalRecordCount() const = 0;
  // The value as stored, unconverted.
  virtual Variant InternalGetValue(int Record, int FieldIndex) const = 0;
  // The same for a value the storage holds for every row; Null for one it
  // would have to fetch (large text), so that looking at many rows costs no
  // reads.
  virtual Variant InternalGetHeldValue(int Record, int FieldIndex) const { return InternalGetValue(Record, FieldIndex); }
  // The stored text of a cell that holds text, as a view into the storage
  // (and the shared block it lies in, if any); false for any other cell
  // (and from a storage that keeps no text whole).
  virtual bool InternalGetHeldText(int /*Record*/, int /*FieldIndex*/, TSharedText& /*Text*/) const { return false; }
  // The same for a cell that holds an integer.
  virtual bool InternalGetHeldInteger(int /*Record*/, int /*FieldIndex*/, int64_t& /*Value*/) const { return false; }
  virtual int64_t InternalRecordId(int Record) const = 0;
  // Position of the record with that id, or -1. Hint is where it was.
  virtual int InternalFindRecord(int64_t Id, int Hint) const;

  // A row about to be written.
  struct TRowWrite {
    TUpdateKind Kind;
    int Record;                       // its position; for an insert, where it goes
    std::vector<Variant>& Values;     // by field index; a write check may change them
    std::vector<bool>& Changed;       // which of them to write
    std::vector<Variant>& OldValues;  // an update's row as read when the edit began
    const TWriteCheck* Check;         // nullptr, or run inside the write
  };
  // Writes the row (Kind ukModify or ukInsert), finding an updated row as
  // TProviderFlag says. Raises on failure with the storage unchanged: a row
  // no longer as read raises ERowConflict, having set OldValues to the row
  // as stored now when it is still there.
  virtual void InternalPost(TRowWrite& Write) = 0;
  // Deletes the row at Write.Record (Kind ukDelete), as TProviderFlag says.
  virtual void InternalDelete(TRowWrite& Write) = 0;
  // Whether the storage may hold what others wrote since the dataset last
  // read it. Cheap: it is asked about once a second.
  virtual bool InternalChanged() { return false; }
  // Reads the storage afresh in place of the rows held, and puts in Changes
  // what differs from them, row by row (matched by key, TProviderFlag).
  // Positions holds positions of records to carry over: each becomes the
  // record's new position, -1 when its row is gone. Records that stay where
  // they were are told to the key indexes (RowChanging, RowStored); when
  // rows move, ColumnAidsInvalid must be called. Raises with nothing changed.
  virtual void InternalReadChanges(TRowChanges& Changes, std::vector<int>& Positions) = 0;

  // The value of a row apart from the current one, as a change reports it.
  TRowImage ImageOf(int Record) const;
  static void SetImageValue(TRowImage& Image, int FieldIndex, const Variant& Value);
  // Asks for RefreshChanges at the next moment no handler is at work.
  void RequestRefresh();
  // Whether the refresh under way is the dataset's own look (a timer, the
  // application becoming active): its storage should not wait for locks.
  bool RefreshingOnItsOwn() const noexcept { return FRefreshingOnItsOwn; }
  // The key indexes and kept maxima, around a record changed in place.
  void RowChanging(int Record) { ForgetRow(Record); }
  void RowStored(int Record) { LearnRow(Record); }
  void ColumnAidsInvalid() noexcept { DropColumnAids(); }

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
  class TRefresher;
  enum class TKeyKind { None, Key, Other };
  // Counts a write or refresh under way for its lifetime.
  struct TWritingScope {
    int& Depth;
    explicit TWritingScope(int& D) noexcept : Depth(D) { ++Depth; }
    ~TWritingScope() { --Depth; }
    TWritingScope(const TWritingScope&) = delete;
    TWritingScope& operator=(const TWritingScope&) = delete;
  };
  void PostWith(const TWriteCheck* Check);
  void ReadChanges();
  bool AtRest() const noexcept;
  void RefreshOnItsOwn() noexcept;
  void StartRefresher();
  void StopRefresher() noexcept;
  // The first record whose Field matches Key as Locate matches it, or -1.
  int FindRecord(TField* Field, const Variant& KeyValues, TLocateOptions Options);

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
  std::vector<Variant> FOldValues;  // in edit mode: the row when the edit began
  int FInsertFrom = -1;  // the current record before Insert/Append, for Cancel
  int FDisableCount = 0;
  TDataSetState FDisableState = dsInactive;
  bool FEnableEventPending = false;
  // By field index, made on demand.
  std::vector<std::unique_ptr<TKeyIndex>> FKeyIndexes;
  mutable std::vector<std::unique_ptr<TColumnMax>> FColumnMaxes;  // a cache: MaxValue is const
  int FRefreshInterval = 1000;
  bool FAutoRefresh = true;
  std::unique_ptr<TRefresher> FRefresher;  // while open
  int FWriting = 0;             // Post, Delete or a refresh under way
  bool FRefreshingOnItsOwn = false;
  bool FReadFailed = false;     // the refresh under way failed reading the storage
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
  // A control that shows many rows at once (a tree, a grid) says so, adding
  // the names of the columns it reads in each; the dataset holds those for
  // every row. The others it may read on demand, for the current row, as a
  // control of one row shows it. The base: one row.
  virtual bool ColumnsOfEveryRow(std::vector<String>& /*Names*/) const { return false; }
  // Asked inside every delete of a row of the dataset, with the storage
  // locked for it and before the row goes: a control may read the table as
  // stored and raise to refuse the delete (nothing is deleted then, and
  // what it raised goes out as it came). The base refuses nothing.
  virtual void CheckDelete(TWriteContext& /*Stored*/) {}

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
  // What others wrote, read afresh (TDataSet::RefreshChanges), in one batch.
  // The dataset holds the new rows already; the current row is the same row
  // as before when it is still there. A control that shows many rows
  // applies the batch where it can; the base treats it as any change of the
  // whole (DataSetChanged).
  virtual void RowsChanged(const TRowChanges& /*Changes*/) { DataSetChanged(); }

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
