// The directory a "257" reply names (RFC 959 section 4.1.3 and appendix II: PWD and MKD answer with
// the path in double quotes, a quote inside it doubled). Pure: text in, path out. The folder walks keep
// the server's own answer to PWD with it (TRemoteJobs::WorkingDirectory), which the engine's
// CurrentDirectory is not after a CWD to an absolute path: that is the name asked for.
#pragma once

#include <QByteArray>
#include <optional>

// The path of the first 257 line in Text, which may hold several reply lines; nothing when no line is
// a 257 reply with a quoted path.
std::optional<QByteArray> PathOf257Reply(const QByteArray& Text);
