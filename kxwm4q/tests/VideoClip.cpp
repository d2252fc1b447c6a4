/*
 * Writes a small MJPG clip of flat frames carrying a white square, for tests that need a real
 * video file.
 */
#include "VideoClip.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <QFileInfo>

namespace KxTest
{

bool WriteClip(const QString& rkPath, int iFrames)
{
    const cv::Size kSize(64, 48);
    cv::VideoWriter kWriter(rkPath.toStdString(),
        cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 10.0, kSize, true);
    if (!kWriter.isOpened())
    {
        return false;
    }
    for (int i = 0; i < iFrames; ++i)
    {
        cv::Mat kFrame(kSize, CV_8UC3, cv::Scalar(40, 80, 160));
        // The 8-pixel square moves 4 pixels per frame and wraps at 56, so it stays inside the
        // 64-pixel width.
        cv::rectangle(kFrame, cv::Rect((i * 4) % 56, 20, 8, 8), cv::Scalar(255, 255, 255), -1);
        kWriter.write(kFrame);
    }
    kWriter.release();
    return QFileInfo(rkPath).size() > 0;
}

}
