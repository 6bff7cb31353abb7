// A window under test: its messages are recorded instead of shown, its clock can be fixed,
// its controls are found by name, and a click waits until the tab's call has ended.
#pragma once

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>

#include "Unit1.h"

namespace f2fpay::desk::testing {

// Reaches the window's QR routine and bitmap, which are not public.
class TTestForm : public TForm1 {
public:
    using TForm1::GenerateQRCode;
    using TForm1::TForm1;
    const QImage& Bitmap() const { return *QRCodeBitmap; }
};

using Rows = std::vector<std::pair<QString, QString>>;

class DeskTest : public ::testing::Test {
protected:
    void SetUp() override { MakeForm(TDeskSettings{}); }

    void MakeForm(TDeskSettings settings) {
        form.reset();
        form = std::make_unique<TTestForm>(std::move(settings));
        form->SetMessageHook([this](const QString& text) { messages.push_back(text); });
        form->SetQuestionHook([this](const QString& text) {
            questions.push_back(text);
            return answer_yes;
        });
        form->show();
        QApplication::processEvents();
    }

    template <class T> T* Find(const char* name) const {
        T* control = form->findChild<T*>(QString::fromUtf8(name));
        EXPECT_NE(control, nullptr) << name;
        return control;
    }

    void SetText(const char* name, const QString& text) const {
        QWidget* control = form->findChild<QWidget*>(QString::fromUtf8(name));
        if (auto* edit = qobject_cast<QLineEdit*>(control))
            edit->setText(text);
        else if (auto* memo = qobject_cast<QPlainTextEdit*>(control))
            memo->setPlainText(text);
        else
            ADD_FAILURE() << "no text control " << name;
    }
    QString Text(const char* name) const {
        QWidget* control = form->findChild<QWidget*>(QString::fromUtf8(name));
        if (auto* edit = qobject_cast<QLineEdit*>(control))
            return edit->text();
        if (auto* memo = qobject_cast<QPlainTextEdit*>(control))
            return memo->toPlainText();
        if (auto* label = qobject_cast<QLabel*>(control))
            return label->text();
        ADD_FAILURE() << "no text control " << name;
        return {};
    }
    // Chooses the list item whose shown text is `item`.
    void Choose(const char* name, const QString& item) const {
        QComboBox* list = Find<QComboBox>(name);
        const int index = list->findText(item);
        ASSERT_GE(index, 0) << name << " has no item " << item.toStdString();
        list->setCurrentIndex(index);
    }
    // Chooses the list item as a user does, so that the list's handler runs.
    void Activate(const char* name, const QString& item) const {
        Choose(name, item);
        QComboBox* list = Find<QComboBox>(name);
        emit list->activated(list->currentIndex());
        QApplication::processEvents();
    }
    // Clicks the button as a user does, on its own tab: the click runs its routine under the
    // window's guard. Returns while the call it started may still run.
    void Press(const char* name) const {
        QPushButton* button = Find<QPushButton>(name);
        auto* pages = Find<QTabWidget>("PageControl1");
        for (int tab = 0; tab < pages->count(); ++tab)
            if (pages->widget(tab)->isAncestorOf(button))
                pages->setCurrentIndex(tab);
        button->click();
        QApplication::processEvents();
    }
    // Presses the button and waits until the call it started has ended and shown its results.
    void Click(const char* name) const {
        Press(name);
        WaitIdle();
    }
    // Runs the event loop until done() holds; a failure after 20 s.
    bool SpinUntil(const std::function<bool()>& done, const char* what) const {
        QElapsedTimer timer;
        timer.start();
        while (!done()) {
            if (timer.elapsed() > 20000) {
                ADD_FAILURE() << "still waiting for " << what;
                return false;
            }
            QApplication::processEvents(QEventLoop::AllEvents, 5);
            QThread::msleep(1);
        }
        return true;
    }
    // Whether a timer started now fires while the event loop runs.
    bool TimerFires() const {
        auto fired = std::make_shared<bool>(false);
        QTimer::singleShot(0, [fired] { *fired = true; });
        return SpinUntil([&] { return *fired; }, "a timer");
    }
    // Runs the event loop until no tab's call runs.
    void WaitIdle() const {
        SpinUntil([this] { return !form->Busy(); }, "the calls to end");
    }
    Rows ListRows(const char* name) const {
        Rows rows;
        QTableWidget* list = Find<QTableWidget>(name);
        for (int r = 0; r < list->rowCount(); ++r)
            rows.emplace_back(list->item(r, 0)->text(), list->item(r, 1)->text());
        return rows;
    }

    std::unique_ptr<TTestForm> form;
    std::vector<QString> messages;
    std::vector<QString> questions; // asked, answered with answer_yes
    bool answer_yes = true;
};

// Sets the variables for one test and restores them after it.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name))
            old_ = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv() {
        if (old_)
            setenv(name_, old_->c_str(), 1);
        else
            unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

// A clock that always reads the same local time, with milliseconds.
inline TClock FixedClock(int year, int month, int day, int hour, int minute, int second, int millisecond) {
    std::tm local{};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = second;
    local.tm_isdst = -1;
    const auto when =
        std::chrono::system_clock::from_time_t(std::mktime(&local)) + std::chrono::milliseconds(millisecond);
    return [when] { return when; };
}

} // namespace f2fpay::desk::testing

// Readable failures for Qt texts and rows.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}
QT_END_NAMESPACE
