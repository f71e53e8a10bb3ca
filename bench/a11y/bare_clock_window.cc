// The floor an idle console is measured against: the smallest gtkmm program
// whose window changes once a second. A 430 x 700 window with one small
// label; `tick` sets it to the next "hh:mm:ss" each second, as a running
// clock does, `wait` wakes each second and changes nothing. Prints the CPU
// time over MINUTES, counted after the first frames, and the frames painted.
//   bare_clock_window MINUTES [tick|wait]
#include <gtkmm.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

double cpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + u.ru_stime.tv_sec + u.ru_stime.tv_usec / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  const double minutes = argc > 1 ? std::atof(argv[1]) : 1;
  const bool tick = !(argc > 2 && std::strcmp(argv[2], "wait") == 0);
  auto app = Gtk::Application::create("br.com.quolt.bench.bareclock", Gio::APPLICATION_NON_UNIQUE);
  Gtk::Window window;
  window.set_default_size(430, 700);
  window.set_title("bare clock");
  Gtk::Box column(Gtk::ORIENTATION_VERTICAL, 0);
  Gtk::Label clock("00:00:00");
  clock.set_halign(Gtk::ALIGN_CENTER);
  clock.set_margin_top(120);
  column.pack_start(clock, Gtk::PACK_SHRINK);
  window.add(column);
  window.show_all();

  long seconds = 0, frames = 0;
  Glib::signal_timeout().connect(
      [&] {
        ++seconds;
        if (tick) {
          char text[32];
          std::snprintf(text, sizeof text, "%02ld:%02ld:%02ld", seconds / 3600, seconds / 60 % 60,
                        seconds % 60);
          clock.set_text(text);
        }
        return true;
      },
      1000);
  double cpu0 = 0;
  std::chrono::steady_clock::time_point t0;
  window.get_window()->get_frame_clock()->signal_paint().connect([&] { ++frames; });
  // Counting starts once the first frames and start-up work are behind.
  Glib::signal_timeout().connect_once(
      [&] {
        frames = 0;
        cpu0 = cpuSeconds();
        t0 = std::chrono::steady_clock::now();
        Glib::signal_timeout().connect_once(
            [&] {
              const double wall =
                  std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
              const double cpu = cpuSeconds() - cpu0;
              std::printf("bare gtkmm window, one label, %s: %.1f min\n",
                          tick ? "its text set each second" : "woken each second, nothing changed",
                          wall / 60);
              std::printf("  frames painted           %8ld\n", frames);
              std::printf("  CPU time (user+sys)      %8.3f s = %.3f%% of one core\n", cpu, 100 * cpu / wall);
              app->quit();
            },
            static_cast<unsigned>(minutes * 60000));
      },
      5000);
  return app->run(window);
}
