#pragma once

#include <X11/Xlib.h>

namespace auralumen::vst3host
{
    /** The X error handler of a GTK host, installed for the life of this object: errors of the
        host's own connections are its own business and pass, any other X error in the process
        (a plug-in's connection, whatever thread reads it) ends the process at once, after
        printing the error, its request and its connection. Errors of each own connection are
        counted. One at a time; the handler found before is put back at the end. */
    class ProcessEndingXErrorHandler
    {
    public:
        /** The status the process ends with, so that a run that ended here is told apart. */
        static constexpr int exitStatus = 86;

        ProcessEndingXErrorHandler();
        ~ProcessEndingXErrorHandler();

        /** Makes the errors of this connection the host's own. */
        void addOwnConnection (Display* display);
        void removeOwnConnection (Display* display);

        /** False once something else has replaced the handler. */
        bool isStillInstalled() const;

        /** How many errors this own connection has had. */
        int getErrorCount (Display* display) const;

    private:
        static int handleError (Display*, XErrorEvent*);

        XErrorHandler previousHandler = nullptr;

        ProcessEndingXErrorHandler (const ProcessEndingXErrorHandler&) = delete;
        ProcessEndingXErrorHandler& operator= (const ProcessEndingXErrorHandler&) = delete;
    };
}
