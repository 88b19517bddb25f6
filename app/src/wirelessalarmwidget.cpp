// SPDX-License-Identifier: MIT
#include "wirelessalarmwidget.h"

#include "codepad.h"
#include "historyview.h"
#include "panelcore.h"
#include "smscommands.h"
#include "tagdoor.h"
#include "twinklinglabel.h"
#include "ui_wirelessalarmwidget.h"

#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>

#include <utility>

namespace {

// One line of the Status group. Its text never sizes the layout (ignored width, a fixed height
// of `lines` text lines, wrapped within them), so the form's widgets stay where they are
// whatever it says; what does not fit is cut.
QLabel *makeStatusLine(QWidget *group, const char *name, int lines)
{
    auto *line = new QLabel(group);
    line->setObjectName(QLatin1String(name));
    line->setTextFormat(Qt::PlainText);
    line->setWordWrap(lines > 1);
    line->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    line->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    line->setFixedHeight(lines * line->fontMetrics().lineSpacing());
    return line;
}

// One added line at the bottom of the Status group, spanning the grid's columns.
QLabel *addStatusLine(Ui_WirelessAlarmWidget *ui, const char *name, int row, int lines)
{
    QLabel *line = makeStatusLine(ui->groupBox_2, name, lines);
    ui->gridLayout->addWidget(line, row, 0, 1, ui->gridLayout->columnCount());
    return line;
}

QPushButton *addButton(QWidget *parent, const QString &text, const char *name)
{
    auto *button = new QPushButton(text, parent);
    button->setObjectName(QLatin1String(name));
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

// The state's colours: calm when disarmed, amber while a delay runs, red for an alarm.
const char *stateStyle(ArmState state)
{
    switch (state) {
    case ArmState::Disarmed:
        return "background:#2e7d32;color:white;padding:2px 8px;";
    case ArmState::Arming:
    case ArmState::Pending:
        return "background:#ef8f00;color:black;padding:2px 8px;";
    case ArmState::ArmedAway:
    case ArmState::ArmedHome:
        return "background:#1a4f9c;color:white;padding:2px 8px;";
    case ArmState::Triggered:
        break;
    }
    return "background:#c62828;color:white;padding:2px 8px;";
}

}  // namespace

WirelessAlarmWidget::WirelessAlarmWidget(QWidget *parent)
    : WirelessAlarmWidget(QByteArrayLiteral("127.0.0.1"), QByteArrayLiteral("127.0.0.1"), parent)
{ }

WirelessAlarmWidget::WirelessAlarmWidget(const QByteArray &gatewayHost, const QByteArray &smsHost,
                                         QWidget *parent)
    : QWidget(parent), ui(new Ui_WirelessAlarmWidget), panel(new PanelCore(gatewayHost, smsHost))
{
    ui->setupUi(this);
    ui->irSensorLabel->startTwinkling(800);
    ui->currentPhoneNumber->setText(panel->number());
    ui->alarmPhoneEdit->setText(panel->number());
    addStatusLines();
    addButtons();
    addArmingBar();
    connect(this, SIGNAL(gotSaftyData(bool)), this, SLOT(onGotSaftyData(bool)));
    connect(this, SIGNAL(gotGasData(bool)), this, SLOT(onGotGasData(bool)));
    connectCore();
    // Last: no report can arrive before the slots are connected.
    panel->start();
}

WirelessAlarmWidget::~WirelessAlarmWidget()
{
    panel.reset();
    delete ui;
}

void WirelessAlarmWidget::showAsPanel()
{
    const QString platform = QGuiApplication::platformName();
    if (platform != QLatin1String("linuxfb") && platform != QLatin1String("eglfs")) {
        show();
        return;
    }
    // The screen's size from the start: the platform hands it to the window only from the event
    // loop, and the form laid out before that (a panel started with users hears of them at once)
    // would set the window to the form's minimum size for good.
    setGeometry(screen()->geometry());
    showFullScreen();
}

void WirelessAlarmWidget::addStatusLines()
{
    // Under the pictures: whether the gateway is heard, what became of the last SMS, and
    // whether the sensors are all there.
    gatewayState = addStatusLine(ui, "gatewayState", 3, 1);
    smsState = addStatusLine(ui, "smsState", 4, 2);
    sensorState = addStatusLine(ui, "sensorState", 5, 1);
    // Every text the gateway line can hold fits, whatever the window's size.
    gatewayState->setMinimumWidth(
        gatewayState->fontMetrics().horizontalAdvance(tr("Gateway: not connected, retrying")) + 2);
    gatewayState->setText(panel->gatewayLine());
    smsState->setText(panel->smsLine());
    sensorState->setText(panel->sensorLine());
}

void WirelessAlarmWidget::addButtons()
{
    // The two buttons share the pictures' row, right of the presence picture: a row of their
    // own below the lines would not fit the board's 800x480 screen, and the grid would then
    // squeeze the pictures over the lines.
    testSmsButton = addButton(ui->groupBox_2, tr("Test SMS"), "testSmsButton");
    historyButton = addButton(ui->groupBox_2, tr("History"), "historyButton");
    auto *buttons = new QHBoxLayout;
    // Room for the picture at the cell's left, whatever the cell's width.
    buttons->setContentsMargins(ui->irSensorLabel->maximumWidth() + 12, 0, 0, 0);
    buttons->addWidget(testSmsButton);
    buttons->addWidget(historyButton);
    ui->gridLayout->addLayout(buttons, 2, 0, Qt::AlignRight | Qt::AlignVCenter);
    testSmsButton->setEnabled(!panel->number().isEmpty());
    // The history view is built at its first use: nothing of it is on the first frame.
    connect(historyButton, &QPushButton::clicked, this, [this] {
        if (!historyView)
            historyView = new HistoryView(panel->store(), panel->writer(), this);
        historyView->open();
    });
    connect(testSmsButton, &QPushButton::clicked, panel.get(), &PanelCore::sendTest);
}

void WirelessAlarmWidget::addArmingBar()
{
    // Above the form, hidden until a user code exists: without users the window is the form.
    armingBar = new QWidget(this);
    armingBar->setObjectName(QStringLiteral("armingBar"));
    armingState = new QLabel(armingBar);
    armingState->setObjectName(QStringLiteral("armingState"));
    QFont big = armingState->font();
    big.setPointSizeF(big.pointSizeF() * 1.4);
    big.setBold(true);
    armingState->setFont(big);
    // Room for the longest text with its countdown, in the states' style (one padding for all).
    armingState->setStyleSheet(QLatin1String(stateStyle(ArmState::Pending)));
    armingState->setText(tr("ENTRY DELAY 300 s"));
    armingState->ensurePolished();
    armingState->setMinimumWidth(armingState->sizeHint().width());
    armingState->clear();
    armingNote = new QLabel(armingBar);
    armingNote->setObjectName(QStringLiteral("armingNote"));
    armingNote->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    alarmBanner = new QLabel(armingBar);
    alarmBanner->setObjectName(QStringLiteral("alarmBanner"));
    // Bold at the form's size: the bar's row is as high as the state's big letters, and the
    // board's 800 px hold the state, the banner and the three buttons side by side.
    QFont bold = alarmBanner->font();
    bold.setBold(true);
    alarmBanner->setFont(bold);
    alarmBanner->setStyleSheet(QStringLiteral("background:#c62828;color:white;padding:2px 8px;"));
    // A banner of the board's screen has no second row to go to (the form takes the rest of
    // the 480 px): it shares the note's cell, which has room for an unnamed sensor's.
    alarmBanner->setText(tr("INTRUSION — 0000"));
    alarmBanner->ensurePolished();
    const int bannerWidth = alarmBanner->sizeHint().width();
    alarmBanner->clear();
    alarmBanner->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    alarmBanner->hide();
    alarmBanner->installEventFilter(this);
    auto *away = addButton(armingBar, tr("Arm away"), "armAwayButton");
    auto *home = addButton(armingBar, tr("Arm home"), "armHomeButton");
    auto *disarm = addButton(armingBar, tr("Disarm"), "disarmButton");
    auto *grid = new QGridLayout(armingBar);
    grid->setContentsMargins(11, 0, 11, 0);
    grid->setSpacing(6);
    grid->addWidget(armingState, 0, 0);
    grid->addWidget(armingNote, 0, 1);
    grid->addWidget(alarmBanner, 0, 1);
    grid->setColumnStretch(1, 1);
    grid->setColumnMinimumWidth(1, bannerWidth);
    grid->addWidget(away, 0, 2);
    grid->addWidget(home, 0, 3);
    grid->addWidget(disarm, 0, 4);
    ui->verticalLayout->insertWidget(0, armingBar);
    armingBar->hide();
    codePad = new CodePad(this);

    connect(away, &QPushButton::clicked, this,
            [this] { askCode(PanelCore::Action::ArmAway, tr("Code to arm away")); });
    connect(home, &QPushButton::clicked, this,
            [this] { askCode(PanelCore::Action::ArmHome, tr("Code to arm home")); });
    connect(disarm, &QPushButton::clicked, this,
            [this] { askCode(PanelCore::Action::Disarm, tr("Code to disarm")); });
}

void WirelessAlarmWidget::connectCore()
{
    PanelCore *core = panel.get();
    connect(core, &PanelCore::alarmChanged, this, &WirelessAlarmWidget::showAlarm);
    connect(core, &PanelCore::gatewayLineChanged, gatewayState, &QLabel::setText);
    connect(core, &PanelCore::smsLineChanged, smsState, &QLabel::setText);
    connect(core, &PanelCore::sensorLineChanged, sensorState, &QLabel::setText);
    connect(core, &PanelCore::numberChanged, this, [this](const QString &number) {
        ui->currentPhoneNumber->setText(number);
        testSmsButton->setEnabled(!number.isEmpty());
    });
    connect(core, &PanelCore::usersChanged, this, &WirelessAlarmWidget::showUsers);
    connect(core, &PanelCore::mqttLineChanged, this, &WirelessAlarmWidget::showLinks);
    connect(core, &PanelCore::centreLineChanged, this, &WirelessAlarmWidget::showLinks);
    connect(core->smsCommands(), &SmsCommands::lineChanged, this, &WirelessAlarmWidget::showLinks);
    connect(core, &PanelCore::stateChanged, this, &WirelessAlarmWidget::showState);
    connect(core, &PanelCore::countdownChanged, this, &WirelessAlarmWidget::showState);
    TagDoor *tags = core->tags();
    connect(tags, &TagDoor::lineChanged, this, &WirelessAlarmWidget::showLinks);
    connect(tags, &TagDoor::answered, armingNote, &QLabel::setText);
    connect(tags, &TagDoor::codeWanted, this, [this](const QString &user, int seconds) {
        askCode(PanelCore::Action::Disarm,
                tr("Tag of %1: code to disarm within %2 s").arg(user).arg(seconds));
    });
    connect(core, &PanelCore::bannerChanged, this, [this](const QString &text) {
        bannerText = text;
        armingNote->setVisible(text.isEmpty());
        alarmBanner->setVisible(!text.isEmpty());
        showBanner();
    });
}

void WirelessAlarmWidget::showUsers(bool exist)
{
    if (!exist)
        codePad->cancel();
    showLinks();
    showState();
}

QStringList WirelessAlarmWidget::links() const
{
    QStringList links;
    if (panel->tags()->configured())
        links << panel->tags()->line();
    if (panel->hasUsers())
        links << panel->smsCommands()->line();
    links << panel->mqttLine() << panel->centreLine();
    links.removeAll(QString());
    return links;
}

void WirelessAlarmWidget::showLinks()
{
    const QStringList shown = links();
    // The margins first: a bar or line shown before them would grow the window for good.
    fitForm(panel->hasUsers() || !shown.isEmpty());
    armingBar->setVisible(panel->hasUsers());
    // A row of its own from the first link on; without any the form is as it always was.
    if (!linksState && shown.isEmpty())
        return;
    if (!linksState) {
        // Under the Status group, the window's width: the group's column is too narrow for
        // more than two links.
        linksState = makeStatusLine(this, "linksState", 1);
        linksState->setContentsMargins(ui->gridLayout->contentsMargins().left(), 0, 0, 0);
        ui->verticalLayout->addWidget(linksState);
    }
    // From three links on, two lines: one would be cut at the board's 800 px.
    const int lines = shown.size() > 2 ? 2 : 1;
    const QString gap = QStringLiteral("   ");
    linksState->setFixedHeight(lines * linksState->fontMetrics().lineSpacing());
    linksState->setText(lines == 1 ? shown.join(gap)
                                   : shown.mid(0, 2).join(gap) + QLatin1Char('\n') +
                                         shown.mid(2).join(gap));
    linksState->setVisible(!shown.isEmpty());
}

void WirelessAlarmWidget::fitForm(bool exist)
{
    // The bar's and the links' room comes out of the form's margins: the board's 480 px hold
    // the form alone, with nothing to spare.
    const int margin = exist ? 3 : 11;
    QMargins outer = ui->verticalLayout->contentsMargins();
    outer.setTop(exist ? 1 : 11);
    outer.setBottom(exist ? 1 : 11);
    ui->verticalLayout->setContentsMargins(outer);
    for (QLayout *layout :
         {static_cast<QLayout *>(ui->gridLayout_3), static_cast<QLayout *>(ui->gridLayout_2),
          static_cast<QLayout *>(ui->gridLayout)}) {
        QMargins m = layout->contentsMargins();
        m.setTop(margin);
        m.setBottom(margin);
        layout->setContentsMargins(m);
    }
    ui->verticalLayout->setSpacing(exist ? 2 : 6);
    for (QGridLayout *grid : {ui->gridLayout_3, ui->gridLayout_2, ui->gridLayout})
        grid->setVerticalSpacing(exist ? 2 : 6);
    // Laid out with them now, before anything new is shown.
    for (QLayout *layout :
         {static_cast<QLayout *>(ui->gridLayout_2), static_cast<QLayout *>(ui->gridLayout_3),
          static_cast<QLayout *>(ui->gridLayout), static_cast<QLayout *>(ui->verticalLayout)})
        layout->activate();
}

void WirelessAlarmWidget::showState()
{
    const ArmState state = panel->state();
    QString text = stateText(state).toUpper();
    if (const int left = panel->countdownSeconds())
        text += QStringLiteral(" %1 s").arg(left);
    armingState->setText(text);
    armingState->setStyleSheet(QLatin1String(stateStyle(state)));
}

void WirelessAlarmWidget::askCode(PanelCore::Action action, const QString &title,
                                  const QString &number)
{
    codePad->ask(title, [this, action, number](const QByteArray &code) {
        PanelCore::Request request;
        request.action = action;
        request.code = code;
        request.via = PanelCore::Via::Keypad;
        request.number = number;
        armingNote->setText(tr("checking the code..."));
        panel->request(request, [this](const PanelCore::Answer &answer) {
            armingNote->setText(answer.message);
            if (answer.outcome != PanelCore::Outcome::Done)
                ui->alarmPhoneEdit->setText(ui->currentPhoneNumber->text());
        });
    });
}

void WirelessAlarmWidget::showBanner()
{
    alarmBanner->setText(alarmBanner->fontMetrics().elidedText(
        bannerText, Qt::ElideRight, alarmBanner->contentsRect().width()));
}

bool WirelessAlarmWidget::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == alarmBanner && event->type() == QEvent::Resize)
        showBanner();
    return QWidget::eventFilter(watched, event);
}

void WirelessAlarmWidget::showAlarm(SensorKind kind, bool alarm)
{
    TwinklingLabel *label = kind == SensorKind::Gas ? ui->gasSensorLabel : ui->irSensorLabel;
    if (!alarm) {
        if (label->isTwinkling())
            label->stopTwinkling();
        return;
    }
    // An alarm is what the screen is for.
    if (historyView && historyView->isVisible())
        historyView->hide();
    if (!label->isTwinkling())
        label->startTwinkling(1000);
}

void WirelessAlarmWidget::setSmsRetrySchedule(std::vector<int> delaysMs)
{
    panel->setSmsRetrySchedule(std::move(delaysMs));
}

void WirelessAlarmWidget::setTroubleTimes(int troubleAfterMs, int superviseEveryMs)
{
    panel->setTroubleTimes(troubleAfterMs, superviseEveryMs);
}

void WirelessAlarmWidget::setAlarmCap(int perWindow, int windowMs)
{
    panel->setAlarmCap(perWindow, windowMs);
}

void WirelessAlarmWidget::cbNewData(void *user, uint16_t, int, int node_type, int, char *data, int)
{
    auto *window = static_cast<WirelessAlarmWidget *>(user);
    SensorKind kind;
    if (!window || !sensorKindOf(node_type, &kind))
        return;
    // The library always hands over at least one byte; 0 for a report
    // without data, which counts as all-clear.
    if (kind == SensorKind::Gas)
        emit window->gotGasData(data[0] != 0);
    else
        emit window->gotSaftyData(data[0] != 0);
}

void WirelessAlarmWidget::on_pushButton_clicked()
{
    const QString number = ui->alarmPhoneEdit->text();
    // Once a user exists, whoever stands at the panel needs a code to redirect the alarms.
    if (panel->hasUsers())
        askCode(PanelCore::Action::SetNumber, tr("Code to change the alarm number"), number);
    else
        panel->applyNumber(number);
}

void WirelessAlarmWidget::onSoftKeyClicked()
{
    auto *key = qobject_cast<QPushButton *>(sender());
    if (!key)
        return;
    if (key->text() == QLatin1String("<-"))
        ui->alarmPhoneEdit->backspace();
    else
        ui->alarmPhoneEdit->insert(key->text());
}

void WirelessAlarmWidget::onGotSaftyData(bool stat)
{
    panel->alarmReport(SensorKind::Presence, stat);
}

void WirelessAlarmWidget::onGotGasData(bool stat)
{
    panel->alarmReport(SensorKind::Gas, stat);
}
