#pragma once

// The keys screen's views over the test rig, with pictures of them: shown offscreen in a
// window-coloured host, drawn at twice the scale and kept under PV_VIEW_SNAPSHOT_DIR.
#include "Pelmor_Voice/Keys/KeysTestRig.h"

#include "Pelmor_Voice/ViewEnvironment.h"

#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QMap>
#include <QPainter>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

namespace KeysTest {

// A window-coloured host of a fixed width that lays `view` out at its natural height.
class Host final : public QWidget {
public:
    Host(QWidget* view, int width)
    {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(16, 16, 16, 16);
        layout->addWidget(view);
        layout->addStretch(1);
        setFixedWidth(width);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), ViewEnvironment::colorScheme(this) == ColorScheme::dark ? QColor(10, 15, 30)
                                                                                          : QColor(245, 243, 238));
    }
};

} // namespace KeysTest

class KeysViewRig : public KeysTestRig {
public:
    KeysViewRig() { ShellTestSupport::registerFontsOnce(); }

    void settle()
    {
        for (int round = 0; round < 3; ++round) {
            auth.scheduler.runPending();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QCoreApplication::processEvents();
        }
    }

    // Shows `view` in a host, draws it and keeps the picture under `name` (saved when
    // PV_VIEW_SNAPSHOT_DIR is set); answers the picture.
    QImage picture(QWidget* view, const QString& name, bool dark, int width = 520)
    {
        KeysTest::Host host(view, width);
        ViewEnvironment::forceColorScheme(&host, dark ? ColorScheme::dark : ColorScheme::light);
        host.adjustSize();
        host.resize(width, host.heightForWidth(width) > 0 ? host.heightForWidth(width) : host.sizeHint().height());
        host.show();
        settle();
        QImage image(host.size() * 2, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(2);
        image.fill(Qt::black);
        host.render(&image, QPoint(), QRegion(), QWidget::DrawWindowBackground | QWidget::DrawChildren);
        const QColor background = dark ? QColor(10, 15, 30) : QColor(245, 243, 238);
        EXPECT_GT(ShellTestSupport::pixelsDifferingFrom(image, background), 300) << name.toStdString();
        const QString keep = qEnvironmentVariable("PV_VIEW_SNAPSHOT_DIR");
        if (!keep.isEmpty()) {
            QDir().mkpath(keep);
            image.save(QDir(keep).filePath(name + QStringLiteral(".png")));
        }
        host.hide();
        view->setParent(nullptr);
        return image;
    }

    // Every picture in English and Korean, light and dark.
    template<typename Make>
    QMap<QString, QImage> pictures(const QString& name, Make make, int width = 520)
    {
        QMap<QString, QImage> taken;
        for (const QString& code : { QStringLiteral("en"), QStringLiteral("ko") }) {
            setUILanguage(code);
            for (const bool dark : { false, true }) {
                const QString full = QStringLiteral("keys-%1-%2-%3").arg(name, code, dark ? "dark" : "light");
                std::unique_ptr<QWidget> view(make());
                taken.insert(full, picture(view.get(), full, dark, width));
            }
        }
        setUILanguage(QStringLiteral("en"));
        return taken;
    }
};
