#include "app/CPartitionHub.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileIconProvider>
#include <QHash>
#include <QLineEdit>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QMimeDatabase>
#include <QSignalBlocker>
#include <QTimer>

#include <algorithm>
#include <memory>

#include "app/CExpandDlg.h"
#include "app/CFileSaveDlg.h"
#include "app/CFileViewDlg.h"
#include "app/CHexViewDlg.h"
#include "app/CMainFrame.h"
#include "app/CPartitionWindows.h"
#include "app/CQuendraLeftTreeCtrl.h"
#include "app/CQuendraRightListCtrl.h"
#include "app/CSaveFileProgessDlg.h"
#include "app/CommandIds.h"
#include "app/QuendraIcons.h"
#include "app/UiThread.h"
#include "devices/Device.h"
#include "devices/Discovery.h"
#include "fs/AnalyseJob.h"
#include "fs/SaveJob.h"
#include "devices/WriteGuard.h"
#include "app/WriteRefusal.h"
#include "fs/SaveTarget.h"

namespace quendra::app {

namespace {

// Hidden columns of the directory tree and of the file list.
constexpr int kTreeFilled = 2;
// Holds "0" for a folder and "1" for a file; openListFolder reads it back.
constexpr int kListIsFile = 6;
constexpr int kListSource = 7;
// An item's entry handle, in its column-0 data.
constexpr int kHandleRole = Qt::UserRole + 20;

// The address identifies an entry whatever its type in the variant, which lets one map serve all
// file systems.
const void* Address(const EntryRef& ref) {
    return std::visit([](auto* p) { return static_cast<const void*>(p); }, ref);
}

const QColor kDeleted(255, 0, 0);

// A list slice stops after this many rows or this long, whichever comes first, so that the
// window keeps answering; rows are built and handed to the view in batches within it.
constexpr size_t kListSliceRows = 2048;
constexpr qint64 kListSliceMs = 12;
constexpr size_t kListBatchRows = 256;

// Deletes items taken out of a view a slice at a time from the event loop, then itself; it
// belongs to the application, so that it outlives the window the rows came from.
class RowDiscard final : public QObject {
public:
    explicit RowDiscard(QList<QTreeWidgetItem*> rows) : QObject(QCoreApplication::instance()), m_rows(std::move(rows)) {
        m_timer.setInterval(0);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            QElapsedTimer clock;
            clock.start();
            // An item with children gives them up first, so that no delete takes a whole subtree.
            for (size_t done = 0; !m_rows.isEmpty(); ++done) {
                if (done % kListBatchRows == 0 && clock.elapsed() >= kListSliceMs) break;
                QTreeWidgetItem* item = m_rows.takeLast();
                if (item->childCount() > 0) m_rows.append(item->takeChildren());
                delete item;
            }
            if (m_rows.isEmpty()) {
                m_timer.stop();
                deleteLater();
            }
        });
        m_timer.start();
    }
    ~RowDiscard() override { qDeleteAll(m_rows); }

private:
    QList<QTreeWidgetItem*> m_rows;
    QTimer m_timer;
};

void DiscardLater(QList<QTreeWidgetItem*> rows) {
    if (QCoreApplication::instance()) new RowDiscard(std::move(rows));
    else qDeleteAll(rows);
}

bool MoreItemsThan(QTreeWidgetItem* item, size_t& left) {
    for (int i = 0; i < item->childCount(); ++i) {
        if (left-- == 0 || MoreItemsThan(item->child(i), left)) return true;
    }
    return false;
}

// Empties a directory tree; a large one leaves the view at once and is deleted later.
void EmptyTree(CQuendraCtrlCtrl* tree) {
    size_t left = kListSliceRows;
    if (MoreItemsThan(tree->invisibleRootItem(), left)) DiscardLater(tree->invisibleRootItem()->takeChildren());
    else tree->deleteAllItems();
}

QString Q(const std::string& s) { return QString::fromStdString(s); }

// Icons by extension from the desktop's theme; no file is touched.
QIcon IconForName(const QString& name) {
    static QHash<QString, QIcon> cache;
    int dot = name.lastIndexOf(u'.');
    // A dot in first place does not start an extension: "photo.JPG" gives "jpg", while ".profile"
    // gives an empty string and ends with the plain file icon.
    QString ext = dot > 0 ? name.mid(dot + 1).toLower() : QString();
    auto it = cache.find(ext);
    if (it != cache.end()) return *it;
    static QFileIconProvider provider;
    QIcon icon;
    if (!ext.isEmpty()) {
        QMimeType mime = QMimeDatabase().mimeTypeForFile(name, QMimeDatabase::MatchExtension);
        // The generic icon name of the type is the fallback when the theme lacks the exact one;
        // the provider's file icon below covers a theme that has neither.
        icon = QIcon::fromTheme(mime.iconName(), QIcon::fromTheme(mime.genericIconName()));
    }
    if (icon.isNull()) icon = provider.icon(QFileIconProvider::File);
    cache.insert(ext, icon);
    return icon;
}

QIcon FolderIcon() {
    static QIcon icon = [] {
        QIcon themed = QIcon::fromTheme(QStringLiteral("folder"));
        return themed.isNull() ? QFileIconProvider().icon(QFileIconProvider::Folder) : themed;
    }();
    return icon;
}

template <class E>
uint8_t Kind(const E& e) {
    return KindOf(e);
}

template <class E>
bool IsFolder(const E& e) {
    // Carved entries have their own kind numbers, 3 for a folder and 4 for a file, so IsDirKind is
    // not applied to them.
    uint8_t k = Kind(e);
    if constexpr (std::is_same_v<E, CarvedEntry>) return k == 3;
    else return IsDirKind(k);
}

}  // namespace

CPartitionHub::CPartitionHub(CMainFrame& frame, CPartitionWindows& windows, CQuendraLeftTreeCtrl* tree,
                             CQuendraRightListCtrl* list, DeviceId device, PartitionId partition)
    : QObject(tree), m_frame(frame), m_windows(windows), m_tree(tree), m_list(list), m_deviceId(device),
      m_partitionId(partition) {
    setObjectName(QStringLiteral("CPartitionHub"));
    if (PartitionRecord* p = m_frame.devices().partition(device, partition)) m_partitionName = p->name;
    m_analysis = m_frame.analyses().analysis(device, partition);
    if (!m_analysis) m_analysis = std::make_shared<AnalysisContext>();  // a window on a record already gone
    m_analysis->log = m_frame.logTarget();
    m_windows.addOpened(m_deviceId, m_partitionId);
    if (m_list) m_list->setTree(m_tree);
    m_fillTimer = new QTimer(this);
    m_fillTimer->setSingleShot(true);
    m_fillTimer->setInterval(0);
    connect(m_fillTimer, &QTimer::timeout, this, &CPartitionHub::fillListSlice);
    m_listAlive = m_list;
    connect(m_tree, &QTreeWidget::itemSelectionChanged, this, &CPartitionHub::refreshFileList);
    connect(m_tree, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* item) {
        // One level ahead of what is shown, so that every visible folder knows its children.
        for (int i = 0; i < item->childCount(); ++i) insertSubDirectories(item->child(i));
    });
    m_tree->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_tree, &QWidget::customContextMenuRequested, this, &CPartitionHub::showTreeMenu);
    if (m_list) {
        m_list->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(m_list, &QWidget::customContextMenuRequested, this, &CPartitionHub::showListMenu);
        connect(m_list, &QTreeWidget::itemDoubleClicked, this, &CPartitionHub::openListFolder);
    }
}

CPartitionHub::~CPartitionHub() {
    releaseList();
    m_windows.removeOpened(m_deviceId, m_partitionId);
}

// A closing window would otherwise delete a large list's rows in one go.
void CPartitionHub::releaseList() {
    ++m_listEpoch;
    m_fillTimer->stop();
    if (m_listAlive && m_listAlive->topLevelItemCount() > int(kListSliceRows))
        DiscardLater(m_listAlive->invisibleRootItem()->takeChildren());
}

// A partition list may have grown since the window opened (its records move), so device and
// partition are found again by id before every operation; a deleted one is found no more.
bool CPartitionHub::resolve() {
    DeviceRegistry& registry = m_frame.devices();
    m_device = registry.device(m_deviceId);
    m_partition = registry.partition(m_deviceId, m_partitionId);
    return m_device && m_partition;
}

// A window whose partition is gone (its scan information deleted, a scan's finds replaced)
// says so instead of doing nothing; its window is closed at the next chance.
bool CPartitionHub::resolveOrTell() {
    if (resolve()) return true;
    const QString text =
        QStringLiteral("%1: this partition is no longer in the device list (its scan information was deleted "
                       "or a new scan replaced it); close this window and open the partition again")
            .arg(QString::fromStdString(m_partitionName));
    m_frame.log(2, QStringLiteral("warning"), text);
    QMessageBox::warning(&m_frame, QStringLiteral("QuendraLinux"), text);
    return false;
}

uint64_t CPartitionHub::handleOf(const EntryRef& ref) {
    // A new entry gets the size before the push plus one, so the first handle is 1 and handle h
    // sits at index h - 1. An address seen before returns its old handle, which is why the tree
    // and the list agree on the handle of the same folder.
    auto [it, added] = m_handleOf.try_emplace(Address(ref), m_handles.size() + 1);  // 0 stays "no entry"
    if (added) m_handles.push_back(ref);
    return it->second;
}

EntryRef CPartitionHub::entryOfHandle(const QVariant& handle) const {
    bool ok = false;
    qulonglong h = handle.toULongLong(&ok);
    // An item without a handle, handle 0 and a number past the end all give a null entry. The
    // ExtEntry type is only a carrier for the null here; callers test with IsNull and not by type.
    if (!ok || h == 0 || h > m_handles.size()) return static_cast<ExtEntry*>(nullptr);
    return m_handles[h - 1];
}

FsKind CPartitionHub::kind() const { return m_partition ? FsKindOf(m_partition->fileSystem) : FsKind::None; }

QTreeWidgetItem* CPartitionHub::root() const { return m_tree->topLevelItemCount() ? m_tree->topLevelItem(0) : nullptr; }

void CPartitionHub::insertRoot() {
    EmptyTree(m_tree);
    m_handles.clear();  // the next analysis replaces the entries
    m_handleOf.clear();
    clearFileList();
    m_tree->insertItem(nullptr, {Q(m_partitionName), QString(), QString()}, Insert::Append, kImageDevice);
}

// The tree must already sit inside its sub-window when this is called, since the loop climbs the
// parents to find the window whose close events have to be watched.
void CPartitionHub::begin() {
    // A window being closed while its worker runs would pull the tree from under the worker.
    for (QObject* p = m_tree->parent(); p; p = p->parent())
        if (auto* sub = qobject_cast<QMdiSubWindow*>(p)) {
            sub->installEventFilter(this);
            break;
        }
    insertRoot();
    startAnalysis();
}

bool CPartitionHub::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Close && g_bBusy.load() != 0) {
        m_tree->busyGuard();
        event->ignore();
        return true;
    }
    // The window is about to be deleted: its panes go first, the list with them.
    if (event->type() == QEvent::DeferredDelete) releaseList();
    return QObject::eventFilter(watched, event);
}

// ---- analysis, reload, filter --------------------------------------------------------------

void CPartitionHub::startAnalysis() {
    if (!resolve()) return;
    if (m_tree->busyGuard()) return;
    uint8_t origin = m_partition->originCode;
    m_optionByte = origin <= 2 ? 0xFF : 0xFB;
    CExpandDlg dialog(&m_frame);
    dialog.exec();
    // The options go into the analysis before the job is built, so the worker starts with the
    // operator's choice.
    analysis().options = dialog.options();
    g_savedBytes.store(0);

    auto analyse = std::make_unique<AnalyseJob>(analysis(), *m_device, *m_partition, m_settings, m_generation);
    // The callback comes from the worker, and Qt widgets may be touched only on the UI thread, so
    // the filling goes through RunOnUi.
    analyse->onMounted = [this] { RunOnUi(m_tree, [this] { fillDirectoryTree(); }); };
    WorkerJob job;
    // The job shares ownership of the analysis, so the data it works on stays alive even if the
    // hub goes first.
    job.keepAlive = m_analysis;
    job.progressTitle = QStringLiteral("Analyse File system");
    job.job = std::move(analyse);
    m_tree->startWorker(std::move(job));
}

void CPartitionHub::reload() {
    // Emptying the panes while a worker saves from them would leave it holding deleted items.
    if (m_tree->busyGuard()) return;
    // The generation returns to 0 while m_settings is kept, so a reload analyses again with the
    // filter settings last chosen.
    m_generation = 0;
    insertRoot();
    startAnalysis();
}

void CPartitionHub::filter(const FilterSettings& settings) {
    if (!resolveOrTell()) return;
    if (m_tree->busyGuard()) return;
    m_settings = settings;
    ++m_generation;
    QString rootText = root() ? root()->text(0) : Q(m_partitionName);
    EmptyTree(m_tree);
    m_tree->insertItem(nullptr, {rootText, QString(), QString()}, Insert::Append, kImageDevice);
    clearFileList();

    auto marking = std::make_unique<FilterJob>(analysis(), *m_device, *m_partition, settings, m_generation);
    marking->onMarked = [this] { RunOnUi(m_tree, [this] { fillDirectoryTree(); }); };
    WorkerJob job;
    job.keepAlive = m_analysis;
    job.job = std::move(marking);
    m_tree->startWorker(std::move(job));
}

// ---- directory tree and file list ----------------------------------------------------------

void CPartitionHub::fillDirectoryTree() {
    QTreeWidgetItem* top = root();
    if (!top) return;
    AnalysisContext& ctx = analysis();
    std::vector<EntryRef> entries = TopLevelEntries(ctx, kind());
    // The shared helper lists "Root" first; the tree shows the top-level entries in key order.
    if (kind() != FsKind::Carved) std::reverse(entries.begin(), entries.end());
    for (const EntryRef& ref : entries) {
        bool shown = std::visit(
            [this](auto* e) { return e && IsFolder(*e) && e->filterMark == m_generation; }, ref);
        if (!shown) continue;
        QTreeWidgetItem* item =
            m_tree->insertItem(top, {Q(EntryName(ref)), QString(), QString()}, Insert::Append, kImageFolder);
        if (!item) break;
        item->setData(0, kHandleRole, QVariant::fromValue<qulonglong>(handleOf(ref)));
        // The children are inserted right away, so a folder shows its expander before it is first
        // opened. Deeper levels follow when an item is expanded.
        insertSubDirectories(item);
    }
    if (top->childCount() > 0) {
        top->setExpanded(true);
        m_tree->selectItem(top->child(0));
        refreshFileList();
    }
}

EntryRef CPartitionHub::entryOfTreeItem(QTreeWidgetItem* item) const {
    if (!item || item == root()) return static_cast<ExtEntry*>(nullptr);
    return entryOfHandle(item->data(0, kHandleRole));
}

EntryRef CPartitionHub::entryOfListItem(QTreeWidgetItem* item) const {
    if (!item) return static_cast<ExtEntry*>(nullptr);
    return entryOfHandle(item->data(0, kHandleRole));
}

void CPartitionHub::insertSubDirectories(QTreeWidgetItem* item) {
    if (!item || item == root() || item->text(kTreeFilled) == QStringLiteral("1")) return;
    EntryRef ref = entryOfTreeItem(item);
    if (IsNull(ref)) return;
    {
        // A hidden column, nothing to repaint; expanding a folder of thousands marks each one, and
        // a change notice per item costs the view a walk over its rows.
        QSignalBlocker quiet(m_tree->model());
        item->setText(kTreeFilled, QStringLiteral("1"));
    }
    QList<QTreeWidgetItem*> added;
    std::visit(
        [this, item, &added](auto* entry) {
            for (auto& c : entry->children) {
                auto* child = ChildPointer(c);
                if (!child || !IsFolder(*child) || child->filterMark != m_generation) continue;
                bool deleted = Kind(*child) == uint8_t(EntryKind::DeletedDir);
                QTreeWidgetItem* folder = m_tree->makeItem(item, {Q(child->name), QString(), QString()},
                                                           deleted ? kImageDeletedFolder : kImageFolder,
                                                           deleted ? kDeleted : QColor());
                folder->setData(0, kHandleRole, QVariant::fromValue<qulonglong>(handleOf(EntryRef(child))));
                added.push_back(folder);
            }
        },
        ref);
    m_tree->appendItems(item, added);
}

void CPartitionHub::clearFileList() {
    ++m_listEpoch;
    m_fillTimer->stop();
    m_fill = {};
    if (!m_list) return;
    // Deleting a hundred thousand rows takes about as long as making them: a large list leaves
    // the view at once and its rows are deleted later, a slice at a time.
    if (m_list->topLevelItemCount() > int(kListSliceRows)) DiscardLater(m_list->invisibleRootItem()->takeChildren());
    else m_list->deleteAllItems();
}

void CPartitionHub::refreshFileList() {
    if (!m_list) return;
    m_list->setUpdatesEnabled(false);
    clearFileList();
    QTreeWidgetItem* item = m_tree->selectedItem();
    EntryRef ref = entryOfTreeItem(item);
    if (!IsNull(ref)) {
        insertSubDirectories(item);
        // Folders sorted by name ahead of the files in child order: the folders are sorted once
        // here, since a sorted insertion per row is quadratic in a folder of thousands.
        std::vector<std::pair<QString, EntryRef>> folders;
        std::vector<EntryRef> files;
        std::visit(
            [this, &folders, &files](auto* entry) {
                using E = std::remove_pointer_t<decltype(entry)>;
                for (auto& c : entry->children) {
                    auto* child = ChildPointer(c);
                    if (!child || child->filterMark != m_generation) continue;
                    uint8_t k = Kind(*child);
                    bool file = std::is_same_v<E, CarvedEntry> ? k == 4 : IsFileKind(k);
                    if (IsFolder(*child)) folders.emplace_back(Q(child->name).toCaseFolded(), EntryRef(child));
                    else if (file) files.push_back(EntryRef(child));
                    else break;  // not an entry: the listing ends here
                }
            },
            ref);
        std::stable_sort(folders.begin(), folders.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        m_fill.rows.reserve(folders.size() + files.size());
        for (auto& f : folders) m_fill.rows.push_back(f.second);
        m_fill.rows.insert(m_fill.rows.end(), files.begin(), files.end());
        m_fill.epoch = m_listEpoch;
        // The first slice at once: a small folder is complete when the selection returns.
        fillListSlice();
    }
    m_list->setUpdatesEnabled(true);
}

QTreeWidgetItem* CPartitionHub::makeListRow(const EntryRef& ref) {
    return std::visit(
        [this](auto* child) -> QTreeWidgetItem* {
            using E = std::remove_pointer_t<decltype(child)>;
            uint8_t k = Kind(*child);
            bool folder = IsFolder(*child);
            QString name = Q(child->name);
            QString created, modified, source, note;
            if constexpr (!std::is_same_v<E, CarvedEntry>) {
                created = Q(FormatTimestamp(child->ctime));
                modified = Q(FormatTimestamp(child->mtime));
                if (IsDeletedKind(k)) {
                    source = Q(std::string(DeletedSourceName(ShownSource(child->source))));
                    note = Q(DeletedNote(child->source, child->recoveryNotes));
                }
            }
            QTreeWidgetItem* row = m_list->makeItem(
                nullptr,
                {name, QString::number(child->size), created, modified, QString(), QString(),
                 folder ? QStringLiteral("0") : QStringLiteral("1"), source},
                -1, IsDeletedKind(k) ? kDeleted : QColor());
            row->setData(0, kHandleRole, QVariant::fromValue<qulonglong>(handleOf(EntryRef(child))));
            row->setIcon(0, folder ? FolderIcon() : IconForName(name));
            row->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
            if (!note.isEmpty()) {
                row->setToolTip(0, note);
                row->setToolTip(kListSource, note);
            }
            return row;
        },
        ref);
}

void CPartitionHub::fillListSlice() {
    if (!m_list || m_fill.epoch != m_listEpoch) return;
    QElapsedTimer clock;
    clock.start();
    const size_t last = std::min(m_fill.rows.size(), m_fill.next + kListSliceRows);
    while (m_fill.next < last) {
        size_t end = std::min(last, m_fill.next + kListBatchRows);
        QList<QTreeWidgetItem*> batch;
        batch.reserve(qsizetype(end - m_fill.next));
        for (; m_fill.next < end; ++m_fill.next) batch.push_back(makeListRow(m_fill.rows[m_fill.next]));
        m_list->appendItems(nullptr, batch);
        if (clock.elapsed() >= kListSliceMs) break;
    }
    if (m_fill.next < m_fill.rows.size()) {
        m_fillTimer->start();
    } else {
        m_fill.rows = {};
        m_fill.next = 0;
    }
}

void CPartitionHub::finishListFill() {
    if (!fillingList()) return;
    m_fillTimer->stop();
    QList<QTreeWidgetItem*> rest;
    rest.reserve(qsizetype(m_fill.rows.size() - m_fill.next));
    for (; m_fill.next < m_fill.rows.size(); ++m_fill.next) rest.push_back(makeListRow(m_fill.rows[m_fill.next]));
    m_list->appendItems(nullptr, rest);
    m_fill.rows = {};
    m_fill.next = 0;
}

// A double-click on a folder of the list opens it in the tree.
void CPartitionHub::openListFolder(QTreeWidgetItem* row) {
    if (!row || row->text(kListIsFile) != QStringLiteral("0")) return;
    QTreeWidgetItem* parent = m_tree->selectedItem();
    if (!parent) return;
    // The tree items must exist before they can be searched, and the selected folder may not have
    // been filled yet.
    insertSubDirectories(parent);
    // Rows and tree items are matched by handle and not by name, so a deleted folder and an
    // existing one with the same name are told apart.
    for (int i = 0; i < parent->childCount(); ++i)
        if (parent->child(i)->data(0, kHandleRole) == row->data(0, kHandleRole)) {
            parent->setExpanded(true);
            m_tree->selectItem(parent->child(i));
            m_tree->scrollToItem(parent->child(i));
            return;
        }
}

// ---- saving --------------------------------------------------------------------------------

void CPartitionHub::collectChecked(QTreeWidgetItem* first, std::vector<Taken>& out) const {
    if (!first) return;
    QTreeWidgetItem* parent = first->parent();
    int count = parent ? parent->childCount() : m_tree->topLevelItemCount();
    // The walk starts at first and covers its later siblings, not the ones before it.
    for (int i = parent ? parent->indexOfChild(first) : 0; i < count; ++i) {
        QTreeWidgetItem* item = parent ? parent->child(i) : m_tree->topLevelItem(i);
        // Here 1 means checked and 2 partly checked, unlike the numbers in CMutiTreeCtrl. A
        // checked folder is taken as one entry without going into it, while a partly checked one
        // is searched. With A checked and B partly checked over a checked C, the result is A and
        // C.
        switch (m_tree->checkState(item)) {
        case 1: out.push_back({entryOfTreeItem(item), item}); break;
        case 2: collectChecked(item->childCount() ? item->child(0) : nullptr, out); break;
        default: break;
        }
    }
}

std::vector<CPartitionHub::Taken> CPartitionHub::collect(bool fromList, bool checked) const {
    std::vector<Taken> out;
    if (fromList) {
        if (!m_list) return out;
        if (!checked) {
            if (QTreeWidgetItem* item = m_list->selectedItem()) out.push_back({entryOfListItem(item), item});
        } else {
            // The list is flat, so one pass over the top level is enough.
            for (int i = 0; i < m_list->topLevelItemCount(); ++i)
                if (m_list->checkState(m_list->topLevelItem(i)) == 1)
                    out.push_back({entryOfListItem(m_list->topLevelItem(i)), m_list->topLevelItem(i)});
        }
    } else {
        QTreeWidgetItem* top = root();
        if (!checked) {
            QTreeWidgetItem* item = m_tree->selectedItem();
            if (item && item == top) item = top->childCount() ? top->child(0) : nullptr;  // the root stands for its first child
            if (item) out.push_back({entryOfTreeItem(item), item});
        } else if (top) {
            collectChecked(top->childCount() ? top->child(0) : nullptr, out);
        }
    }
    // Items without an entry are dropped here, so callers can use every result without a null
    // test.
    std::erase_if(out, [](const Taken& t) { return IsNull(t.entry); });
    return out;
}

CSaveFileProgessDlg* CPartitionHub::saveProgress() {
    // The window is made on first use and then reused; as a child of the tree it is deleted with
    // it.
    if (!m_saveProgress) m_saveProgress = new CSaveFileProgessDlg(m_tree);
    return m_saveProgress;
}

void CPartitionHub::save(bool fromList, bool checked) {
    if (!resolveOrTell()) return;
    if (m_tree->busyGuard()) return;
    if (fromList) finishListFill();  // every row of the folder, not only those shown so far
    std::vector<Taken> taken = collect(fromList, checked);
    CFileSaveDlg dialog(&m_frame);
    if (!m_savePath.empty()) dialog.pathEdit()->setText(Q(m_savePath));
    dialog.setKeepPartial(m_keepPartial);
    if (dialog.exec() != QDialog::Accepted) return;
    m_keepPartial = dialog.keepPartial();
    SaveOptions options = dialog.options();
    m_optionByte = uint8_t((m_optionByte & ~(kSkipSameName | kKeepDamagedNames)) | options);
    m_savePath = dialog.destination().toStdString();
    // Writing onto the disk being recovered can overwrite the very blocks that hold the lost
    // files; the operator may still choose it. What is read itself is never written.
    const WriteVerdict verdict = WriteGuard(*m_device).checkFolder(m_savePath);
    bool allowSameDevice = false;
    if (verdict.refused() && !verdict.sameDeviceOnly()) {
        const std::string text = SaveRefusalText(verdict);
        m_frame.log(3, QStringLiteral("error"), Q(text));
        ShowWriteRefusal(&m_frame, QStringLiteral("保存文件"), Q(text));
        return;
    }
    if (verdict.refused()) {
        QString text = QStringLiteral("目标文件夹 %1 位于正在恢复的设备上（%2，%3），保存可能覆盖尚未恢复的数据。\n仍要保存到这里吗？")
                           .arg(Q(m_savePath), Q(verdict.shared), Q(verdict.mountSource));
        if (QMessageBox::warning(&m_frame, QStringLiteral("保存文件"), text, QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::No) != QMessageBox::Yes)
            return;
        allowSameDevice = true;
    }
    m_saveMode = checked ? 1 : 0;
    if (fromList) m_listSaveMode = m_saveMode;
    CSaveFileProgessDlg* progress = saveProgress();
    progress->showProgress();

    SaveJobRequest request;
    for (const Taken& t : taken) request.entries.push_back(t.entry);
    request.options = options;
    request.destination = m_savePath;
    request.generation = m_generation;
    request.keepPartial = m_keepPartial;
    request.allowSameDevice = allowSameDevice;
    request.progress = progress->target();
    auto saving = std::make_unique<SaveJob>(analysis(), *m_device, *m_partition, std::move(request));
    saving->onTotal = [progress](uint64_t total) { RunOnUi(progress, [progress, total] { progress->setTotal(total); }); };
    CQuendraCtrlCtrl* control = fromList ? static_cast<CQuendraCtrlCtrl*>(m_list) : m_tree;
    uint64_t epoch = m_listEpoch;
    saving->onSaved = [this, control, taken, fromList, epoch](size_t index) {
        QTreeWidgetItem* item = taken[index].item;
        // A list refilled meanwhile (the operator chose another folder) no longer holds the item.
        // Queued, not waited for: the saver goes on with the next file, and the end of the save
        // (which waits on the UI thread) comes after every mark is cleared.
        QMetaObject::invokeMethod(
            this,
            [this, control = QPointer<CQuendraCtrlCtrl>(control), item, fromList, epoch] {
                if (control && (!fromList || epoch == m_listEpoch)) control->setCheck(item, false);
            },
            Qt::QueuedConnection);
    };
    saving->onEnd = [progress] { RunOnUi(progress, [progress] { progress->closeRequest(); }); };
    const SaveJob* outcomeOf = saving.get();
    WorkerJob job;
    job.summary = [outcomeOf](const JobResult& r) { return SaveSummary(r, outcomeOf->outcome()); };
    job.summaryTitle = QStringLiteral("保存文件");
    job.keepAlive = m_analysis;
    job.job = std::move(saving);
    if (!m_tree->startWorker(std::move(job))) progress->closeRequest();
}

// ---- statistics, checks, viewers -----------------------------------------------------------

void CPartitionHub::statistics(bool fromList, bool checked) {
    resolve();
    if (fromList) finishListFill();
    std::vector<EntryRef> refs;
    for (const Taken& t : collect(fromList, checked)) refs.push_back(t.entry);
    EntryStatistics stats = Statistics(refs, m_generation);
    QMessageBox::information(&m_frame, QStringLiteral("statistical results"), Q(FormatStatistics(stats, fromList)));
}

void CPartitionHub::setAllChecks(bool checked) {
    finishListFill();
    if (QTreeWidgetItem* top = root()) m_tree->setCheck(top, checked);
    if (m_list) m_list->setAllChecks(checked);  // its rows have neither children nor parents
}

void CPartitionHub::view(bool preview) {
    if (!m_list || !resolveOrTell()) return;
    if (m_tree->busyGuard()) return;
    QTreeWidgetItem* item = m_list->selectedItem();
    EntryRef ref = entryOfListItem(item);
    if (IsNull(ref)) return;
    QString name = item->text(0);
    int dot = name.indexOf(u'.');
    QString extension = dot >= 0 ? name.mid(dot + 1) : QString();

    auto load = std::make_unique<ViewLoadJob>(analysis(), *m_device, *m_partition, ref);
    ViewLoadJob* loaded = load.get();
    QPointer<CMainFrame> frame(&m_frame);
    WorkerJob job;
    job.keepAlive = m_analysis;
    job.progressTitle = preview ? QStringLiteral("File preview") : QStringLiteral("Hex view");
    job.job = std::move(load);
    job.afterRun = [loaded, preview, extension, frame] {
        auto bytes = std::make_shared<std::vector<uint8_t>>(std::move(loaded->bytes()));
        // The viewer opens on the UI thread once the worker has let go of g_bBusy.
        QMetaObject::invokeMethod(
            frame.data(),
            [bytes, preview, extension, frame] {
                uint64_t length = bytes->size();
                QDialog* viewer = preview ? static_cast<QDialog*>(new CFileViewDlg(std::move(*bytes), length, extension, frame))
                                          : new CHexViewDlg(std::move(*bytes), length, frame);
                viewer->setAttribute(Qt::WA_DeleteOnClose);
                viewer->setModal(true);
                viewer->show();
            },
            Qt::QueuedConnection);
    };
    m_tree->startWorker(std::move(job));
}

// ---- menus and commands --------------------------------------------------------------------

void CPartitionHub::showTreeMenu(const QPoint& pos) {
    QTreeWidgetItem* item = m_tree->itemAt(pos);
    if (!item || item == root()) return;
    // The clicked item is selected first, since the single-item commands work on the selection and
    // not on the mouse position.
    m_tree->selectItem(item);
    QMenu menu(QStringLiteral("LEFT"), m_tree);
    for (auto [text, id] : {std::pair{"单项保存", ID_SAVE_SELECTED}, std::pair{"多项保存", ID_SAVE_CHECKED},
                            std::pair{"单选文件信息", ID_STAT_SELECTED}, std::pair{"多选文件信息", ID_STAT_CHECKED}})
        menu.addAction(QString::fromUtf8(text))->setData(int(id));
    // Dismissing the menu returns null and does nothing; otherwise the stored id takes the same
    // route as a command from the main menu.
    if (QAction* chosen = menu.exec(m_tree->viewport()->mapToGlobal(pos))) onCommand(chosen->data().toInt());
}

void CPartitionHub::showListMenu(const QPoint& pos) {
    QTreeWidgetItem* item = m_list->itemAt(pos);
    // Empty space below the rows gives no item and therefore no menu.
    if (!item) return;
    m_list->selectItem(item);
    QMenu menu(QStringLiteral("RIGHT"), m_list);
    for (auto [text, id] : {std::pair{"单项保存", ID_LIST_SAVE_SELECTED}, std::pair{"多项保存", ID_LIST_SAVE_CHECKED},
                            std::pair{"单选文件信息", ID_LIST_STAT_SELECTED},
                            std::pair{"多选文件信息", ID_LIST_STAT_CHECKED}, std::pair{"十六进制查看", ID_LIST_HEX_VIEW},
                            std::pair{"预览", ID_LIST_PREVIEW}})
        menu.addAction(QString::fromUtf8(text))->setData(int(id));
    if (QAction* chosen = menu.exec(m_list->viewport()->mapToGlobal(pos))) onCommand(chosen->data().toInt());
}

// Returns true when the id belongs to the hub, even if the operation then declines to run, and
// false for an unknown id. In the calls to save and statistics, the first argument picks the list
// over the tree and the second the checked items over the selected one.
bool CPartitionHub::onCommand(int id) {
    switch (id) {
    case ID_RELOAD: reload(); return true;
    case ID_SAVE_SELECTED: save(false, false); return true;
    case ID_SAVE_CHECKED: save(false, true); return true;
    case ID_STAT_SELECTED: statistics(false, false); return true;
    case ID_STAT_CHECKED: statistics(false, true); return true;
    case ID_SELECT_ALL: setAllChecks(true); return true;
    case ID_CLEAR_CHECKS: setAllChecks(false); return true;
    case ID_LIST_SAVE_SELECTED: save(true, false); return true;
    case ID_LIST_SAVE_CHECKED: save(true, true); return true;
    case ID_LIST_STAT_SELECTED: statistics(true, false); return true;
    case ID_LIST_STAT_CHECKED: statistics(true, true); return true;
    case ID_LIST_HEX_VIEW: view(false); return true;
    case ID_LIST_PREVIEW: view(true); return true;
    default: return false;
    }
}

}  // namespace quendra::app
