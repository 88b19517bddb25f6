// SPDX-License-Identifier: MIT
// The history on the panel's screen: a full-window list of the newest
// events, newest first, in rows large enough for a finger, scrolled by
// dragging, closed with "Back". It covers its parent window and follows its
// size; the events are read on the store's thread.
#pragma once

#include <QWidget>

class JobThread;
class PanelStore;
class QListWidget;

class HistoryView : public QWidget
{
    Q_OBJECT

public:
    // Rows shown.
    static constexpr int Rows = 200;

    HistoryView(PanelStore *store, JobThread *reader, QWidget *window);

    // Shows the view over the whole window and loads the events.
    void open();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void fill(const QStringList &rows);

    PanelStore *store;
    JobThread *reader;
    QListWidget *list;
};
