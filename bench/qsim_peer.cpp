// The usual choice: what a Qt developer writes to show such a table as a
// tree without a component of our kind: a QStandardItemModel filled row by
// row and sorted by the model itself.
//
// How it sorts, and why this way: QStandardItemModel::sort() sorts every
// level of the tree, stably, with QStandardItem::operator<, which is virtual.
// Overriding it on our item class (folder flag first, then QCollator for
// en_US) is the textbook way to give a standard model a custom order. The
// other common way, a QSortFilterProxyModel with lessThan(), sorts lazily,
// one parent at a time as a view opens it, so "sorted" would mean only what
// the view has shown; the proxy would also add its own mapping per parent on
// top of the model. The rows are read with the sqlite3 C API, as the floor
// reads them, so that the difference between the two is the model alone.
#include "contenders.h"
#include "Headless.h"

#include "Sqlite_p.h"

#include <QtCore/QCollator>
#include <QtCore/QHash>
#include <QtCore/QLocale>
#include <QtGui/QGuiApplication>
#include <QtGui/QStandardItemModel>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace bench {

namespace {

constexpr int kKeyRole = Qt::UserRole + 1;
constexpr int kFolderRole = Qt::UserRole + 2;

const QCollator& LabelCollator() {
  // Case-sensitive by default, which with the ICU backend this Qt uses is
  // ICU's tertiary strength: the same order as the floor's.
  static const QCollator collator(QLocale(QLocale::English, QLocale::UnitedStates));
  return collator;
}

class TreeItem final : public QStandardItem {
public:
  TreeItem(const QString& caption, int key, bool isFolder) : QStandardItem(caption) {
    setData(key, kKeyRole);
    setData(isFolder, kFolderRole);
  }

  bool operator<(const QStandardItem& other) const override {
    const bool folder = data(kFolderRole).toBool();
    const bool otherFolder = other.data(kFolderRole).toBool();
    if (folder != otherFolder) return !folder;  // items before folders
    const int order = LabelCollator().compare(text(), other.text());
    return order < 0 || (order == 0 && data(kKeyRole).toInt() < other.data(kKeyRole).toInt());
  }
};

// Fills `model` under one root item.
void Build(const Sqlite::TConnection& db, QStandardItemModel& model) {
  auto* root = new QStandardItem();
  root->setData(0, kKeyRole);
  root->setData(true, kFolderRole);
  model.appendRow(root);

  std::vector<QStandardItem*> items{root};
  // Until they hang in the model nobody owns the items; a failed read must
  // delete them here.
  struct Unattached {
    std::vector<QStandardItem*>& Items;
    bool Armed = true;
    ~Unattached() {
      if (Armed)
        for (std::size_t i = 1; i < Items.size(); ++i) delete Items[i];
    }
  } unattached{items};

  QList<int> parentKeys{0};
  QHash<int, int> indexOfKey;
  Sqlite::TStatement select(db, kSelectTreeColumns);
  while (select.Step()) {
    const int key = select.ColumnInt(0);
    if (key == 0 || indexOfKey.contains(key)) continue;  // the root's key; later rows of a key
    indexOfKey.insert(key, static_cast<int>(items.size()));
    const std::string_view text = select.ColumnText(3);
    items.push_back(new TreeItem(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())), key,
                                 select.ColumnInt(2) != 0));
    parentKeys.append(select.ColumnInt(1));
  }

  std::vector<std::int32_t> parent(items.size(), 0);
  for (std::size_t i = 1; i < items.size(); ++i) {
    const int parentKey = parentKeys[static_cast<qsizetype>(i)];
    if (parentKey != 0) parent[i] = indexOfKey.value(parentKey, 0);
  }
  CutParentLoops(parent);

  // Attached in stored order, each under its parent whether or not that
  // parent has found its own place yet.
  unattached.Armed = false;
  for (std::size_t i = 1; i < items.size(); ++i) items[parent[i]]->appendRow(items[i]);
}

struct Walk {
  std::int64_t Nodes = 0;
  std::string Order;
};

// Depth-first with a stack of its own: a table may hold chains deeper than
// the call stack.
Walk WalkTree(const QStandardItemModel& model) {
  Walk walk;
  OrderHash hash;
  std::vector<std::pair<const QStandardItem*, int>> stack{{model.item(0), 0}};
  while (!stack.empty()) {
    const auto [item, depth] = stack.back();
    stack.pop_back();
    ++walk.Nodes;
    hash.Add(depth, item->data(kKeyRole).toInt());
    for (int row = item->rowCount(); row > 0; --row)
      stack.emplace_back(item->child(row - 1), depth + 1);
  }
  walk.Order = hash.Hex();
  return walk;
}

}  // namespace

Report RunPeer(const std::string& file) {
  // A GUI application, as the program showing the model would have; made
  // before the meters start, so its start-up is not charged to the model.
  Testing::UseHeadlessEnvironment();
  int argc = 1;
  char name[] = "treebench";
  char* argv[] = {name, nullptr};
  QGuiApplication app(argc, argv);

  Report report;
  const PeakRssMeter peak;
  const Stopwatch clock;
  auto db = std::make_unique<Sqlite::TConnection>(file, SQLITE_OPEN_READONLY);
  auto model = std::make_unique<QStandardItemModel>();
  Build(*db, *model);
  model->sort(0);
  report.Set(keys::ReadyMs, clock.ElapsedMs());
  report.Set(keys::PeakRssMb, peak.PeakMb());

  const Walk walk = WalkTree(*model);
  report.SetCount(keys::Nodes, walk.Nodes);
  report.SetText(keys::Order, walk.Order);

  const Stopwatch freeClock;
  model.reset();
  db.reset();
  report.Set(keys::FreeMs, freeClock.ElapsedMs());
  return report;
}

}  // namespace bench
