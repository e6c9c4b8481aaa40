#pragma once

#include "schedule.h"

#include <QByteArray>

#include <array>
#include <chrono>

// The controller of a schedule, as plain state: what each line does to the axes and what it is
// answered. The model asks it directly; the real window meets it behind a pseudo-terminal.
class StageScript
{
public:
    struct Reply
    {
        bool answered = false;
        QByteArray bytes; // with its CR
        bool slow = false;
        bool pieces = false;
    };

    explicit StageScript(const Schedule::Controller &controller)
        : m_controller(controller)
    { }

    Reply answer(const QByteArray &line);

private:
    Schedule::Controller m_controller;
    bool m_jogging = false;
    int m_movingPolls = 0;
    int m_polls = 0;
    std::array<qint32, 7> m_position {};
};
