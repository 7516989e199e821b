"""Atoms as shaded sphere sprites: one point per atom, lit as a ball in the fragment shader.

A merged triangle mesh of a thousand spheres still costs Mesa's software
rasteriser a quarter of a million triangles a frame; one screen-facing
sprite per atom costs one vertex.  A sprite is flat: it is drawn at the
ball's point nearest the camera, so that bonds and cell edges running into
the ball disappear at its surface rather than at its centre.
"""

from __future__ import annotations

import numpy as np
from OpenGL import GL
from OpenGL.GL import shaders
from PyQt6.QtGui import QOpenGLContext
from pyqtgraph.opengl import GLScatterPlotItem

# The point is moved towards the camera by the ball's radius before it is
# projected; its size in pixels follows pyqtgraph's own point shader
# (u_scale = 2 tan(fov / 2) / view width).  A rigid camera makes the
# inverse of the model-view rotation its transpose.
_PLACING = """
    vec4 eye = u_modelview * a_position;
    vec3 to_camera = transpose(mat3(u_modelview)) * normalize(-eye.xyz);
    gl_Position = u_mvp * vec4(a_position.xyz + 0.5 * a_size * to_camera, 1.0);
    v_color = a_color;
    gl_PointSize = a_size / (length(eye.xyz) * u_scale);
"""

VERTEX_CORE = f"""
    uniform float u_scale;
    uniform mat4 u_modelview;
    uniform mat4 u_mvp;
    in vec4 a_position;
    in vec4 a_color;
    in float a_size;
    out vec4 v_color;
    void main() {{ {_PLACING} }}
"""

VERTEX_LEGACY = f"""
    uniform float u_scale;
    uniform mat4 u_modelview;
    uniform mat4 u_mvp;
    attribute vec4 a_position;
    attribute vec4 a_color;
    attribute float a_size;
    varying vec4 v_color;
    void main() {{ {_PLACING} }}
"""

# Light from the upper left, in front: a diffuse term on a 35 % ambient
# floor and a small highlight.
_SHADING = """
    vec2 xy = (gl_PointCoord - 0.5) * 2.0;
    float r2 = dot(xy, xy);
    if (r2 > 1.0) discard;
    vec3 normal = vec3(xy.x, -xy.y, sqrt(1.0 - r2));
    vec3 light = normalize(vec3(-0.4, 0.5, 1.0));
    float diffuse = max(dot(normal, light), 0.0);
    float shine = pow(max(dot(normal, normalize(light + vec3(0.0, 0.0, 1.0))), 0.0), 24.0);
    vec4 lit = vec4(v_color.rgb * (0.35 + 0.7 * diffuse) + 0.25 * shine, v_color.a);
"""

FRAGMENT_CORE = f"""
    #ifdef GL_ES
    precision mediump float;
    #endif
    in vec4 v_color;
    out vec4 fragColor;
    void main() {{ {_SHADING} fragColor = lit; }}
"""

FRAGMENT_LEGACY = f"""
    #ifdef GL_ES
    precision mediump float;
    #endif
    varying vec4 v_color;
    void main() {{ {_SHADING} gl_FragColor = lit; }}
"""


class SphereSprites(GLScatterPlotItem):
    """Balls of the given `radii` (Å) at `centres` (Å), each in its RGBA colour."""

    _shaderProgram = None

    def __init__(self, centres, radii, colours):
        self.centres = np.asarray(centres, dtype=float).reshape(-1, 3)
        self.radii = np.asarray(radii, dtype=float)
        super().__init__(pos=self.centres, color=colours, size=2 * self.radii, pxMode=False, glOptions="opaque")

    @staticmethod
    def getShaderProgram():
        klass = SphereSprites
        if klass._shaderProgram is not None:
            return klass._shaderProgram
        context = QOpenGLContext.currentContext()
        version = context.format().version()
        if context.isOpenGLES():
            core = version >= (3, 0)
            header = "#version 300 es\n" if core else "#version 100\n"
        else:
            core = version >= (3, 1)
            header = "#version 140\n" if core else "#version 120\n"
        vertex = VERTEX_CORE if core else VERTEX_LEGACY
        fragment = FRAGMENT_CORE if core else FRAGMENT_LEGACY
        program = shaders.compileProgram(
            shaders.compileShader([header, vertex], GL.GL_VERTEX_SHADER),
            shaders.compileShader([header, fragment], GL.GL_FRAGMENT_SHADER),
        )
        # The item binds its arrays to these attribute numbers.
        for location, name in enumerate(("a_position", "a_color", "a_size")):
            GL.glBindAttribLocation(program, location, name)
        GL.glLinkProgram(program)
        klass._shaderProgram = program
        return program
