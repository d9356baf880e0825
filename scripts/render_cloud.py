#!/usr/bin/python3
"""Renders a coloured point cloud (a PLY with red, green, blue) off-screen
with VTK into a PNG, seen from above and beside the depth camera.

usage: xvfb-run -a scripts/render_cloud.py CLOUD.ply OUT.png
(VTK needs an X display; xvfb-run gives it one without a screen.)
"""
import sys

import vtk


def main():
    cloud, out = sys.argv[1:3]
    reader = vtk.vtkPLYReader()
    reader.SetFileName(cloud)
    glyphs = vtk.vtkVertexGlyphFilter()
    glyphs.SetInputConnection(reader.GetOutputPort())
    mapper = vtk.vtkPolyDataMapper()
    mapper.SetInputConnection(glyphs.GetOutputPort())
    mapper.SetScalarModeToUsePointFieldData()
    mapper.SelectColorArray("RGB")
    mapper.SetColorModeToDirectScalars()
    actor = vtk.vtkActor()
    actor.SetMapper(mapper)
    actor.GetProperty().SetPointSize(2)
    renderer = vtk.vtkRenderer()
    renderer.AddActor(actor)
    renderer.SetBackground(0.08, 0.08, 0.08)
    window = vtk.vtkRenderWindow()
    window.SetOffScreenRendering(1)
    window.AddRenderer(renderer)
    window.SetSize(960, 600)
    # Camera coordinates: x right, y down, z forward (metres).
    camera = renderer.GetActiveCamera()
    camera.SetPosition(1.6, -1.4, -1.2)
    camera.SetFocalPoint(0.0, 0.2, 3.0)
    camera.SetViewUp(0, -1, 0)
    renderer.ResetCameraClippingRange()
    window.Render()
    grab = vtk.vtkWindowToImageFilter()
    grab.SetInput(window)
    writer = vtk.vtkPNGWriter()
    writer.SetFileName(out)
    writer.SetInputConnection(grab.GetOutputPort())
    writer.Write()


if __name__ == "__main__":
    main()
