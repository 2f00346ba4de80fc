// The wall editor's hot paths: rebuilding the canvas scene of a full layout (64 layers of every type)
// and repainting the canvas once with every image already decoded.
#include <cstdlib>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <QApplication>
#include <QGraphicsScene>
#include <QImage>
#include <QPainter>
#include <QPixmap>

#include "gui/led/led_wall_dialog.h"
#include "gui/led/wall_graphics_view.h"
#include "gui/look/scripted_prompter.h"
#include "led/wall_editor.h"

namespace
{

using nlohmann::json;
using vyx::gui::led::LedWallDialog;

constexpr int LAYERS = 64;

// An editor on a venue address nobody answers (the load fails quietly into the factory programs) with
// a 1024 x 512 layout of 64 layers, a quarter of them images whose pictures are already cached.
struct Editor
{
    vyx::gui::look::ScriptedPrompter prompter;
    std::unique_ptr<LedWallDialog> dialog;

    Editor()
    {
        vyx::gui::led::LedWallDialogDeps deps;
        deps.config.server_url = "http://127.0.0.1:9";
        deps.prompter = &prompter;
        dialog = std::make_unique<LedWallDialog>(deps);
        dialog->set_canvas_size(1024, 512, false);
        QImage picture(300, 200, QImage::Format_ARGB32);
        picture.fill(QColor(0x16, 0x77, 0xc8));
        for (int i = 0; i < LAYERS; ++i) {
            const auto& type =
                vyx::led::LAYER_LABELS[static_cast<std::size_t>(i) % vyx::led::LAYER_LABELS.size()];
            json layer = vyx::led::default_layer(type.type, i, 1024, 512);
            layer["x"] = (i % 8) * 120;
            layer["y"] = (i / 8) * 60;
            layer["width"] = 140;
            layer["height"] = 70;
            if (i % 4 == 0) {
                const std::string source = "/media/picture-" + std::to_string(i) + ".png";
                layer["type"] = "image";
                layer["source"] = source;
                dialog->remote_pixmaps[QString::fromStdString(source)] = QPixmap::fromImage(picture);
            }
            if (i % 5 == 0) {
                layer["outline_width"] = 2;
                layer["auto_font_size"] = true;
            }
            dialog->layers.push_back(std::make_shared<json>(std::move(layer)));
        }
        dialog->rebuild_scene();
        dialog->show();
        QApplication::processEvents();
    }
};

void BM_LedWallEditorRebuildScene(benchmark::State& state)
{
    Editor editor;
    for (auto _ : state) {
        editor.dialog->rebuild_scene();
        benchmark::DoNotOptimize(editor.dialog->items.size());
    }
    state.counters["layers"] = LAYERS;
}
BENCHMARK(BM_LedWallEditorRebuildScene)->Unit(benchmark::kMillisecond);

void BM_LedWallEditorCanvasRepaint(benchmark::State& state)
{
    Editor editor;
    editor.dialog->background_edit->setText(QStringLiteral("#0b1830"));
    QImage target(1024, 512, QImage::Format_ARGB32_Premultiplied);
    // The first paint decodes nothing (the images are cached) but finds the automatic font sizes once.
    const auto repaint = [&] {
        target.fill(Qt::black);
        QPainter painter(&target);
        painter.setRenderHint(QPainter::Antialiasing, true);
        editor.dialog->view->render(
            &painter, QRectF(0, 0, 1024, 512),
            editor.dialog->view->mapFromScene(editor.dialog->scene->sceneRect()).boundingRect());
        painter.end();
        benchmark::DoNotOptimize(target.constBits());
    };
    repaint();
    for (auto _ : state)
        repaint();
    state.counters["layers"] = LAYERS;
}
BENCHMARK(BM_LedWallEditorCanvasRepaint)->Unit(benchmark::kMillisecond);

} // namespace
