#pragma once
// "Sternkontrolle": asks during a series run whether the marks sit on the right stars.
// It stays on top but is not modal: while it shows, the user corrects the marks in the
// image windows and then answers "&Ok, weiter", "&Bild auslassen" or "&Abbrechen".

#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QPushButton>

#include "core/host.h"
#include "core/language.h"

class QEventLoop;

namespace kv::gui {

class StarCheckDialog : public QDialog {
    Q_OBJECT
public:
    explicit StarCheckDialog(const Language& language, QWidget* parent = nullptr);

    /// Shows `question` and waits, with the program's windows usable, until a button is
    /// pressed; closing the window aborts. A call while one waits aborts at once.
    StarCheckAnswer ask(const QString& question);
    bool waiting() const { return m_loop != nullptr; }

    QLabel* message_label() const { return m_message; }
    QPushButton* ok_button() const { return m_ok; }
    QPushButton* skip_button() const { return m_skip; }
    QPushButton* abort_button() const { return m_abort; }
    QCheckBox* no_more_box() const { return m_no_more; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    void answer(StarCheckReply reply);

    QLabel* m_message;
    QPushButton* m_ok;
    QPushButton* m_abort;
    QPushButton* m_skip;
    QCheckBox* m_no_more;
    QEventLoop* m_loop = nullptr;
    StarCheckReply m_reply = StarCheckReply::abort;
};

}  // namespace kv::gui
