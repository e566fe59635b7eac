// The body of one announcement: its formatted blocks (paragraphs, links, images) or its
// plain text with the web addresses in it made links, and the images of the notice with
// a retry each. Server texts never run as markup: links are formats on plain text. Owned
// by its card; UI thread only.
#pragma once

#include "app/account/user_model.h"

#include <QByteArray>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWidget>
#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <expected>
#include <functional>
#include <optional>

class QLabel;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

// A web address a notice may link to: http or https with a host, no user part, no blanks
// or backslashes; none otherwise.
std::optional<QUrl> _webUri(const QString &text);

// The links of a paragraph: each found address with where it stands in the text.
struct ParagraphLink {
    qsizetype start = 0;
    qsizetype length = 0;
    QUrl url;
};
std::vector<ParagraphLink> paragraphLinks(const QString &text);

struct NoticeOperations {
    // (notice id, image position) -> the image's bytes.
    std::function<QCoro::Task<AnnouncementImageResult>(qint64, qint64)> imageLoader;
    // Opens a web address in the default browser; false when it could not.
    std::function<bool(const QUrl &)> openUrl;
};

// One image of a notice: loading, shown, or a retry in its place.
class _NoticeImage : public QWidget {
public:
    _NoticeImage(NoticeOperations ops, qint64 noticeId, qint64 position, QString description, QWidget *parent = nullptr);
    // Starts a new load (the retry button's action).
    void reload();

private:
    QCoro::Task<> load(int generation);
    void showLoading();
    void showImage(const QImage &image);
    void showRetry();
    void clear();

    NoticeOperations m_ops;
    qint64 m_noticeId;
    qint64 m_position;
    QString m_description;
    int m_generation = 0;
    QVBoxLayout *m_column;
};

class NoticeBody : public QWidget {
public:
    static constexpr int kBaseSize = 16;
    static constexpr int kMinFontSize = 12;
    static constexpr int kMaxFontSize = 40;

    NoticeBody(const nlohmann::json &notice, NoticeOperations ops, QColor primary, QColor error, QWidget *parent = nullptr);
    // Opens the address; a failure shows the error under the body until a link opens.
    void open(const QUrl &url);
    QString error() const { return m_error; }

private:
    // Whether the web addresses in a paragraph's text become links.
    enum class Links { Found, None };
    QWidget *paragraph(const QString &text, int size, std::optional<QColor> colour, Links links = Links::Found);
    void setError(QString error);

    NoticeOperations m_ops;
    QColor m_primary;
    QColor m_errorColour;
    QString m_error;
    QLabel *m_errorLabel = nullptr;
};
