// SPDX-License-Identifier: MIT
// The code entry on the panel's screen: a full-window page with a title, one dot per digit
// typed (never the digits) and finger-sized keys, 0-9, "<-" and OK, and Cancel. A code is
// typed under time pressure (an entry delay runs), so every key is at least 60 px. It covers
// its parent window and follows its size, like the history view.
#pragma once

#include <QByteArray>
#include <QWidget>

#include <functional>

class QLabel;

class CodePad : public QWidget
{
    Q_OBJECT

public:
    static constexpr int KeySize = 60;
    static constexpr int MaxDigits = 8;

    explicit CodePad(QWidget *window);
    // Wipes what was typed before.
    ~CodePad() override;

    // Shows the page over the window with `title`; OK hands the code to `entered` and closes
    // the page, Cancel closes it.
    void ask(const QString &title, std::function<void(const QByteArray &code)> entered);
    void cancel();

signals:
    void closed();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void key(const QString &text);
    void showDots();
    void wipe();

    QLabel *title;
    QLabel *dots;
    QByteArray typed;
    std::function<void(const QByteArray &)> then;
};
