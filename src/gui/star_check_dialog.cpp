/*
 * A tool window that stays on top and lets a caller block on a question while the rest of the
 * program stays usable. ask() sets the text, unchecks the "no more" box, presets the reply to
 * abort, shows the window and runs a local event loop. The three buttons, Escape (through reject)
 * and the close box all go through answer(), which stores the reply, quits that loop and hides the
 * window. m_loop is the only sign that an ask is in progress.
 */
#include "star_check_dialog.h"

#include <QCloseEvent>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "ops/job_texts.h"
#include "qt_adapter.h"

namespace kv::gui {

StarCheckDialog::StarCheckDialog(const Language& language, QWidget* parent)
    : QDialog(parent, Qt::Tool | Qt::WindowStaysOnTopHint) {
    auto text = [&language](const char* german) { return qs(job_text(language, german)); };
    setObjectName("StarCheck");
    setWindowTitle(text("Sternkontrolle"));
    setModal(false);
    m_message = new QLabel(this);
    m_message->setObjectName("StarCheckMessage");
    m_message->setWordWrap(true);
    m_message->setMinimumWidth(360);
    m_ok = new QPushButton(text("&Ok, weiter"), this);
    m_ok->setObjectName("StarCheckOk");
    m_abort = new QPushButton(text("&Abbrechen"), this);
    m_abort->setObjectName("StarCheckAbort");
    m_skip = new QPushButton(text("&Bild auslassen"), this);
    m_skip->setObjectName("StarCheckSkip");
    m_no_more = new QCheckBox(text("Keine Kontrolle mehr"), this);
    m_no_more->setObjectName("StarCheckNoMore");
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_ok);
    buttons->addWidget(m_skip);
    buttons->addWidget(m_abort);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_message);
    layout->addWidget(m_no_more);
    layout->addLayout(buttons);
    connect(m_ok, &QPushButton::clicked, this, [this] { answer(StarCheckReply::ok); });
    connect(m_skip, &QPushButton::clicked, this, [this] { answer(StarCheckReply::skip); });
    connect(m_abort, &QPushButton::clicked, this, [this] { answer(StarCheckReply::abort); });
}

StarCheckAnswer StarCheckDialog::ask(const QString& question) {
    // Without this guard, a nested ask would overwrite m_loop and then clear it, leaving the outer
    // loop unreachable by answer().
    if (m_loop) return {StarCheckReply::abort, false};
    m_message->setText(question);
    m_no_more->setChecked(false);
    // Abort is the default reply, so the loop reports abort unless a button sets another reply.
    m_reply = StarCheckReply::abort;
    show();
    raise();
    // Not exec(): that would make the window modal and lock the image windows.
    QEventLoop loop;
    m_loop = &loop;
    loop.exec();
    // Cleared before returning so waiting() turns false and answer() no longer quits a loop that
    // ends with this stack frame.
    m_loop = nullptr;
    hide();
    return {m_reply, m_no_more->isChecked()};
}

void StarCheckDialog::answer(StarCheckReply reply) {
    m_reply = reply;
    if (m_loop) m_loop->quit();
    hide();
}

void StarCheckDialog::reject() {
    answer(StarCheckReply::abort);
}

void StarCheckDialog::closeEvent(QCloseEvent* event) {
    answer(StarCheckReply::abort);
    event->accept();
}

}  // namespace kv::gui
