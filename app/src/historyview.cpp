// SPDX-License-Identifier: MIT
#include "historyview.h"

#include "jobthread.h"
#include "panelstore.h"

#include <QDateTime>
#include <QEvent>
#include <QListWidget>
#include <QPushButton>
#include <QScroller>
#include <QVBoxLayout>

// Lays the stored events over the parent window as a scrolling list, reading the database on the
// worker thread and touching widgets on the GUI thread alone. open() shows the view with a
// placeholder row and posts a job; the job turns the events into strings and queues fill() back to
// the GUI thread, which swaps the placeholder for them. The constructor leaves the view hidden and
// installs it as the window's event filter. The store and the reader are borrowed and must outlive
// the jobs posted here.
HistoryView::HistoryView(PanelStore *store_, JobThread *reader_, QWidget *window)
    : QWidget(window), store(store_), reader(reader_), list(new QListWidget(this))
{
    setObjectName(QStringLiteral("historyView"));
    setAutoFillBackground(true);
    list->setObjectName(QStringLiteral("historyList"));
    list->setSelectionMode(QAbstractItemView::NoSelection);
    list->setFocusPolicy(Qt::NoFocus);
    list->setWordWrap(true);
    list->setUniformItemSizes(false);
    list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    QFont rowFont = list->font();
    rowFont.setPointSizeF(rowFont.pointSizeF() * 1.25);
    list->setFont(rowFont);
    list->setSpacing(6);
    // A finger drags the list as it would on a phone.
    QScroller::grabGesture(list->viewport(), QScroller::LeftMouseButtonGesture);

    auto *back = new QPushButton(tr("Back"), this);
    back->setObjectName(QStringLiteral("historyBackButton"));
    back->setFocusPolicy(Qt::NoFocus);
    back->setMinimumHeight(back->sizeHint().height() * 3 / 2);
    connect(back, &QPushButton::clicked, this, &QWidget::hide);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(list, 1);
    layout->addWidget(back);
    hide();
    window->installEventFilter(this);
}

bool HistoryView::eventFilter(QObject *watched, QEvent *event)
{
    // A hidden view ignores the resize, because open() takes the window's size afresh before
    // showing. The event is passed on either way, so the window still handles it.
    if (watched == parentWidget() && event->type() == QEvent::Resize && isVisible())
        setGeometry(parentWidget()->rect());
    return QWidget::eventFilter(watched, event);
}

void HistoryView::open()
{
    setGeometry(parentWidget()->rect());
    raise();
    show();
    list->clear();
    list->addItem(tr("Reading the history..."));
    PanelStore *db = store;
    reader->post([this, db] {
        QStringList rows;
        if (!db->isOpen()) {
            rows << tr("The history is not kept: the database cannot be used.");
        } else {
            // events() gives the newest Rows entries with the oldest first, so the loop walks
            // backwards to put the newest on top.
            const std::vector<PanelStore::Event> events = db->events(0, Rows, nullptr);
            for (auto e = events.rbegin(); e != events.rend(); ++e)
                rows << QDateTime::fromMSecsSinceEpoch(e->atMs).toString(
                            QStringLiteral("yyyy-MM-dd HH:mm:ss")) +
                            QLatin1Char('\n') + e->what;
        }
        // The view lives as long as the window, which joins this thread
        // before it goes.
        QMetaObject::invokeMethod(
            this, [this, rows] { fill(rows); }, Qt::QueuedConnection);
    });
}

void HistoryView::fill(const QStringList &rows)
{
    list->clear();
    list->addItems(rows);
}
