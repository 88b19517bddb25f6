// SPDX-License-Identifier: MIT
#include "codepad.h"

#include <QEvent>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <utility>

// Builds the keypad page, which stays hidden until ask() stores a callback and shows it over the
// window. Keys go through key(), which edits the typed digits and redraws the dots. OK and
// cancel() both clear the digits, hide the page and emit closed(); OK then hands its copy of the
// code to the callback. An event filter on the window keeps a visible page at the window's size.
CodePad::CodePad(QWidget *window) : QWidget(window), title(new QLabel(this)), dots(new QLabel(this))
{
    setObjectName(QStringLiteral("codePad"));
    setAutoFillBackground(true);
    title->setObjectName(QStringLiteral("codeTitle"));
    title->setAlignment(Qt::AlignCenter);
    dots->setObjectName(QStringLiteral("codeDots"));
    dots->setAlignment(Qt::AlignCenter);
    QFont big = dots->font();
    big.setPointSizeF(big.pointSizeF() * 1.6);
    dots->setFont(big);
    title->setFont(big);
    dots->setMinimumHeight(dots->fontMetrics().lineSpacing());

    // Telephone order: 1 2 3 / 4 5 6 / 7 8 9 / <- 0 OK.
    const char *const keys[] = {"1", "2", "3", "4", "5", "6", "7", "8", "9", "<-", "0", "OK"};
    auto *grid = new QGridLayout;
    grid->setSpacing(6);
    for (int i = 0; i < 12; ++i) {
        const QString text = QLatin1String(keys[i]);
        auto *button = new QPushButton(text, this);
        button->setObjectName(QStringLiteral("codeKey") +
                              (text == QLatin1String("<-") ? QStringLiteral("Back") : text));
        button->setFocusPolicy(Qt::NoFocus);
        button->setMinimumSize(KeySize, KeySize);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        button->setFont(big);
        connect(button, &QPushButton::clicked, this, [this, text] { key(text); });
        // Three keys to a row: index 10, the 0, lands in row 3, column 1, under the 8.
        grid->addWidget(button, i / 3, i % 3);
    }
    auto *cancelButton = new QPushButton(tr("Cancel"), this);
    cancelButton->setObjectName(QStringLiteral("codeCancel"));
    cancelButton->setFocusPolicy(Qt::NoFocus);
    cancelButton->setMinimumHeight(KeySize);
    connect(cancelButton, &QPushButton::clicked, this, &CodePad::cancel);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(title);
    layout->addWidget(dots);
    layout->addLayout(grid, 1);
    layout->addWidget(cancelButton);
    hide();
    window->installEventFilter(this);
}

CodePad::~CodePad()
{
    wipe();
}

bool CodePad::eventFilter(QObject *watched, QEvent *event)
{
    // A resize while the page is hidden needs no action, since ask() sets the geometry before it
    // shows the page.
    if (watched == parentWidget() && event->type() == QEvent::Resize && isVisible())
        setGeometry(parentWidget()->rect());
    return QWidget::eventFilter(watched, event);
}

void CodePad::ask(const QString &text, std::function<void(const QByteArray &)> entered)
{
    wipe();
    then = std::move(entered);
    title->setText(text);
    showDots();
    setGeometry(parentWidget()->rect());
    raise();
    show();
}

void CodePad::cancel()
{
    wipe();
    then = nullptr;
    hide();
    emit closed();
}

void CodePad::key(const QString &text)
{
    if (text == QLatin1String("OK")) {
        const QByteArray code = typed;
        // Taken out of then, and called after the page has closed, so that the callback may call
        // ask() again without its new page being wiped or hidden here.
        auto entered = std::exchange(then, nullptr);
        wipe();
        hide();
        emit closed();
        // OK with nothing typed closes the page without a call.
        if (entered && !code.isEmpty())
            entered(code);
        return;
    }
    // On an empty entry chop() does nothing; a digit after the eighth is dropped.
    if (text == QLatin1String("<-"))
        typed.chop(1);
    else if (typed.size() < MaxDigits)
        typed.append(text.toLatin1());
    showDots();
}

void CodePad::showDots()
{
    dots->setText(typed.isEmpty() ? tr("enter code") : QString(int(typed.size()), QChar(0x25CF)));
}

void CodePad::wipe()
{
    typed.fill('\0');
    typed.clear();
}
