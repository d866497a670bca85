// Captures what the process writes to its standard error stream (fd 2).
#ifndef TAVRIN_TEST_STDERR_CAPTURE_H
#define TAVRIN_TEST_STDERR_CAPTURE_H

#include <cstdio>
#include <string>
#include <unistd.h>

// Sends descriptor 2 to a temporary file, so writes that bypass stdio are caught too, until the
// first text() or destruction puts the saved descriptor back.
class stderr_capture {
public:
    stderr_capture() : file_(std::tmpfile()), saved_(dup(2))
    {
        std::fflush(stderr);
        dup2(fileno(file_), 2);
    }
    ~stderr_capture()
    {
        restore();
        std::fclose(file_);
    }
    stderr_capture(const stderr_capture&) = delete;
    stderr_capture& operator=(const stderr_capture&) = delete;

    // Stops capturing and returns everything written since construction.
    std::string text()
    {
        restore();
        std::string out;
        // Descriptor 2 shared this file's offset, so the captured writes left it at their end.
        std::rewind(file_);
        for (int c; (c = std::fgetc(file_)) != EOF;) {
            out.push_back(static_cast<char>(c));
        }
        return out;
    }

private:
    void restore()
    {
        if (saved_ >= 0) {
            std::fflush(stderr);
            dup2(saved_, 2);
            close(saved_);
            // Marks the stream as restored, so the destructor's call after text() does nothing.
            saved_ = -1;
        }
    }

    std::FILE* file_;
    int saved_;
};

#endif
